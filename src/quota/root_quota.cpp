// The whole-root bound, one pass per record written:
//
//   LOG_ROOT/
//     stray.txt      regular file or link directly in the root: unlinked
//                    (a link itself, never its target)
//     <module>/      real directory: its regular files are totalled
//       a.txt        counted
//       link         neither counted nor followed
//       sub/         neither counted nor entered
//
// When the total has reached the root limit, the module directory unchanged
// longest (by its own modification time, which moves when an entry is made,
// removed or renamed in it) is purged: its entries are unlinked and the
// directory removed. At most one module goes per pass.
#include "quota/root_quota.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "paths.h"
#include "platform/log.h"
#include "fs/dir_reader.h"
#include "quota/dir_scan.h"
#include "quota/limits.h"

namespace korvane {
namespace {

// The module directory to purge. Its descriptor stays open from its scan
// to the purge, so the purge deletes in exactly the directory that was
// judged, whatever happens to its name in between.
struct purge_candidate {
    unique_fd dir;
    time_t mtime;
    char name[NAME_MAX + 1];
};

struct module_figures {
    uint64_t bytes = 0;
    bool has_file = false;
};

module_figures count_module(dir_reader& module) {
    module_figures figures;
    while (const char* name = module.next()) {
        struct stat st;
        if (fstatat(module.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        figures.bytes = add_size(figures.bytes, static_cast<uint64_t>(st.st_size));
        figures.has_file = true;
    }
    return figures;
}

// Unlinks every entry of the candidate, then removes it. Subdirectories
// are not entered: they, and so the module directory, stay.
void purge(int root_fd, purge_candidate* candidate) {
    dir_reader module(std::move(candidate->dir));
    module.rewind();
    while (const char* name = module.next()) unlinkat(module.fd(), name, 0);
    unlinkat(root_fd, candidate->name, AT_REMOVEDIR);
}

// A root that is missing or not a directory holds nothing yet: no message.
unique_fd open_root(const char* root) {
    unique_fd dir = open_dir(AT_FDCWD, root, link_policy::follow);
    if (dir.valid()) return dir;
    int err = errno;
    struct stat st;
    if (stat(root, &st) == 0 && S_ISDIR(st.st_mode)) {
        KORVANE_LOG("Open Directory %s Error：%s\n", root, strerror(err));
    }
    return dir;
}

}  // namespace

bool enforce_root_quota() {
    reload_limits();

    const char* root = log_root_path();
    dir_reader root_dir(open_root(root));
    if (root_dir.fd() < 0) return false;
    int root_fd = root_dir.fd();

    // A module whose set of files changed in the current second or later
    // (one that just got a new record file) never qualifies.
    purge_candidate oldest{unique_fd(), time(nullptr), ""};
    uint64_t total = 0;
    while (const char* name = root_dir.next()) {
        struct stat st;
        if (fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int err = errno;
            KORVANE_LOG("Get stat on %s Error：%s  --%d\n", shown_entry(root, name).c_str(),
                        strerror(err), 190);
            continue;
        }
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlinkat(root_fd, name, 0);

        // Every entry is then opened as a module directory; a stray just
        // removed, or a pipe or device, reports that it could not be.
        dir_reader module(open_dir(root_fd, name, link_policy::no_follow));
        if (module.fd() < 0) {
            int err = errno;
            KORVANE_LOG("Open Directory %s Error：%s\n", shown_entry(root, name).c_str(),
                        strerror(err));
            continue;
        }
        module_figures figures = count_module(module);
        total = add_size(total, figures.bytes);

        // Only a module with a file to delete can bring the total down; an
        // empty one, or one holding only subdirectories, would otherwise
        // stay the oldest for ever and stop every purge after it.
        size_t len = strlen(name);
        if (figures.has_file && st.st_mtime < oldest.mtime && len < sizeof oldest.name) {
            oldest.dir = module.take_descriptor();
            oldest.mtime = st.st_mtime;
            memcpy(oldest.name, name, len + 1);
        }
    }

    if (total < max_root_size() || !oldest.dir.valid()) return false;
    purge(root_fd, &oldest);
    return true;
}

}  // namespace korvane
