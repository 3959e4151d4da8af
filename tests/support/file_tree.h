// Small file trees for the quota tests: directories, sparse files of a
// given size (the quotas read sizes from the status, so a sparse file
// counts in full and costs no disk), symbolic links and named pipes, with
// modification times set after everything is made.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_root.h"

namespace korvane_test {

inline constexpr off_t MiB = 1 << 20;
// A fixed day, so that every time in a table is in the past.
inline constexpr time_t DAY = 1700000000;
inline constexpr time_t HOUR = 3600;

enum class node_kind { dir, file, link, fifo };

struct Node {
    std::string path;  // below `base`; a leading "/" means below the test prefix
    node_kind kind;
    off_t size = 0;           // files
    time_t mtime = 0;         // 0: as made
    std::string target = "";  // links; same convention as `path`
};

inline Node dir_node(std::string path, time_t mtime = 0) {
    return {std::move(path), node_kind::dir, 0, mtime};
}
inline Node file_node(std::string path, off_t size, time_t mtime = 0) {
    return {std::move(path), node_kind::file, size, mtime};
}
inline Node link_node(std::string path, std::string target, time_t mtime = 0) {
    return {std::move(path), node_kind::link, 0, mtime, std::move(target)};
}
inline Node fifo_node(std::string path) { return {std::move(path), node_kind::fifo}; }

inline std::string resolve(const TestRoot& root, const std::string& base, const std::string& path) {
    return !path.empty() && path[0] == '/' ? root.prefix() + path : base + "/" + path;
}

inline void make_sparse_file(const std::string& path, off_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << strerror(errno);
        return;
    }
    if (ftruncate(fd, size) != 0) ADD_FAILURE() << "ftruncate " << path << ": " << strerror(errno);
    close(fd);
}

// Makes the nodes in order (parents first), then sets their times in the
// same order, so that making a child never moves a time already set.
inline void build_tree(const TestRoot& root, const std::string& base,
                       const std::vector<Node>& nodes) {
    make_dirs(base);
    for (const Node& n : nodes) {
        std::string p = resolve(root, base, n.path);
        size_t slash = p.rfind('/');
        make_dirs(p.substr(0, slash));
        switch (n.kind) {
            case node_kind::dir:
                make_dirs(p);
                break;
            case node_kind::file:
                make_sparse_file(p, n.size);
                break;
            case node_kind::link:
                if (symlink(resolve(root, base, n.target).c_str(), p.c_str()) != 0) {
                    ADD_FAILURE() << "symlink " << p << ": " << strerror(errno);
                }
                break;
            case node_kind::fifo:
                if (mkfifo(p.c_str(), 0644) != 0)
                    ADD_FAILURE() << "mkfifo " << p << ": " << strerror(errno);
                break;
        }
    }
    for (const Node& n : nodes) {
        if (n.mtime != 0) set_mtime(resolve(root, base, n.path), n.mtime);
    }
}

}  // namespace korvane_test
