#include "fs/directories.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "messages.h"
#include "paths.h"
#include "platform/log.h"
#include "platform/retry_eintr.h"

namespace korvane {
namespace {

int stat_flags(link_policy links) {
    return links == link_policy::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
}

// The mode is set on every call: mkdir's mode is cut by the umask, and a
// directory made by someone else may carry any mode.
unique_fd set_mode_0777(unique_fd dir) {
    fchmod(dir.get(), 0777);
    return dir;
}

// The directory could not be opened: tell from its status why, as the
// messages name the cause.
unique_fd report_unusable(int parent_fd, const char* name, const char* shown_path,
                          link_policy links, int open_errno) {
    struct stat st;
    if (fstatat(parent_fd, name, &st, stat_flags(links)) != 0) {
        int err = errno;
        KORVANE_LOG(MSG_DIR_STAT_FAIL, shown_path, strerror(err));
        return unique_fd();
    }
    if (S_ISDIR(st.st_mode)) {
        // A directory this process may not read: its mode is set by path
        // (it was just seen as a real directory), then it is opened again.
        fchmodat(parent_fd, name, 0777, 0);
        unique_fd dir = open_dir(parent_fd, name, links);
        if (dir.valid()) return dir;
        int err = errno;
        KORVANE_LOG(MSG_DIR_STAT_FAIL, shown_path, strerror(err));
        return unique_fd();
    }
    KORVANE_LOG(MSG_NOT_A_DIR, shown_path, strerror(open_errno));
    return unique_fd();
}

}  // namespace

unique_fd open_dir(int parent_fd, const char* name, link_policy links) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == link_policy::no_follow) flags |= O_NOFOLLOW;
    return unique_fd(retry_eintr([&] { return openat(parent_fd, name, flags); }));
}

unique_fd ensure_dir(int parent_fd, const char* name, const char* shown_path, link_policy links) {
    unique_fd dir = open_dir(parent_fd, name, links);
    if (dir.valid()) return set_mode_0777(std::move(dir));
    int err = errno;
    if (err != ENOENT) return report_unusable(parent_fd, name, shown_path, links, err);

    bool existed = false;
    if (mkdirat(parent_fd, name, 0777) != 0) {
        err = errno;
        // Another writer made it between our look and our mkdir: not a
        // failure, the directory is there.
        if (err != EEXIST) {
            KORVANE_LOG(MSG_MKDIR_FAIL, shown_path, strerror(err));
            return unique_fd();
        }
        existed = true;
    }
    dir = open_dir(parent_fd, name, links);
    if (dir.valid()) return set_mode_0777(std::move(dir));
    int open_errno = errno;
    // Something stood there that is still no directory (a dangling link,
    // or a file another writer made): the mkdir failed after all.
    struct stat st;
    if (existed &&
        (fstatat(parent_fd, name, &st, stat_flags(links)) != 0 || !S_ISDIR(st.st_mode))) {
        KORVANE_LOG(MSG_MKDIR_FAIL, shown_path, strerror(EEXIST));
        return unique_fd();
    }
    return report_unusable(parent_fd, name, shown_path, links, open_errno);
}

int is_dir(const char* path) {
    if (!path || !*path) return -1;
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 1;
    if (S_ISREG(st.st_mode)) return 0;
    return -1;
}

}  // namespace korvane
