#include "fs/directories.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/entry_wait.h"
#include "fs/staged_mkdir.h"
#include "messages.h"
#include "paths.h"
#include "platform/log.h"
#include "platform/retry_eintr.h"

namespace korvane {
namespace {

int stat_flags(link_policy links) {
    return links == link_policy::no_follow ? AT_SYMLINK_NOFOLLOW : 0;
}

}  // namespace

void open_up_dir(int dir_fd) {
    struct stat st;
    if (fstat(dir_fd, &st) != 0 || (st.st_mode & 07777) != 0777) fchmod(dir_fd, 0777);
}

namespace {

// The mode is looked at on every call: mkdir's mode is cut by the umask,
// and a directory made by someone else may carry any mode.
unique_fd set_mode_0777(unique_fd dir) {
    open_up_dir(dir.get());
    return dir;
}

// Sets the mode of the very entry `entry` (an O_PATH descriptor) names,
// whatever has been put under its name since. fchmod does not take an
// O_PATH descriptor; its /proc link reaches the same inode.
void chmod_entry(int entry) {
    char link[64];
    int n = snprintf(link, sizeof link, "/proc/self/fd/%d", entry);
    if (n > 0 && static_cast<size_t>(n) < sizeof link) chmod(link, 0777);
}

// Opens the directory `entry` names; while it is closed to this user and
// was just made (`st`), waits for it to open up (entry_wait.h). Invalid,
// carrying the last open's error, when it stays closed.
unique_fd open_when_opened_up(int entry, const struct stat& st) {
    unique_fd dir;
    int err = 0;
    retry_for(is_just_made(st) ? OPEN_UP_WAIT_MS : 0, [&] {
        dir = open_dir(entry, ".", link_policy::follow);
        err = dir.error();
        return dir.valid() || (err != EACCES && err != EPERM);
    });
    return dir;
}

enum class repair { opened, removed, failed };

// The directory could not be opened: tell from its status why, as the
// messages name the cause. A directory this process may not read gets its
// mode set, through a descriptor of that very entry, and is opened again.
// One that stays closed (another user made it and was killed before its
// mode was set) is removed when it is empty, so that it can be made anew:
// it would otherwise shut the module for this user for good.
repair repair_unusable(int parent_fd, const char* name, const char* shown_path,
                       link_policy links, int open_errno, unique_fd* out) {
    int flags = O_PATH | O_CLOEXEC;
    if (links == link_policy::no_follow) flags |= O_NOFOLLOW;
    unique_fd entry(retry_eintr([&] { return openat(parent_fd, name, flags); }));
    struct stat st;
    if (!entry.valid() || fstat(entry.get(), &st) != 0) {
        int err = entry.valid() ? errno : entry.error();
        KORVANE_LOG(MSG_DIR_STAT_FAIL, shown_path, strerror(err));
        return repair::failed;
    }
    if (!S_ISDIR(st.st_mode)) {
        KORVANE_LOG(MSG_NOT_A_DIR, shown_path, strerror(open_errno));
        return repair::failed;
    }
    chmod_entry(entry.get());
    unique_fd dir = open_when_opened_up(entry.get(), st);
    if (dir.valid()) {
        *out = std::move(dir);
        return repair::opened;
    }
    int err = dir.error();
    if ((err == EACCES || err == EPERM) && unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) {
        return repair::removed;
    }
    KORVANE_LOG(MSG_DIR_STAT_FAIL, shown_path, strerror(err));
    return repair::failed;
}

}  // namespace

unique_fd open_dir(int parent_fd, const char* name, link_policy links) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == link_policy::no_follow) flags |= O_NOFOLLOW;
    return unique_fd(retry_eintr([&] { return openat(parent_fd, name, flags); }));
}

unique_fd ensure_dir(int parent_fd, const char* name, const char* shown_path, link_policy links) {
    // A second round only after an empty directory closed to this user
    // was removed.
    for (int round = 0; round < 2; ++round) {
        unique_fd dir = open_dir(parent_fd, name, links);
        if (dir.valid()) return set_mode_0777(std::move(dir));
        int err = dir.error();
        if (err != ENOENT) {
            repair r = repair_unusable(parent_fd, name, shown_path, links, err, &dir);
            if (r == repair::opened) return set_mode_0777(std::move(dir));
            if (r == repair::removed) continue;
            return unique_fd();
        }

        bool existed = false;
        int made = make_open_dir(parent_fd, name);
        if (made != 0) {
            err = -made;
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
        int open_errno = dir.error();
        // Something stood there that is still no directory (a dangling
        // link, or a file another writer made): the mkdir failed after all.
        struct stat st;
        if (existed &&
            (fstatat(parent_fd, name, &st, stat_flags(links)) != 0 || !S_ISDIR(st.st_mode))) {
            KORVANE_LOG(MSG_MKDIR_FAIL, shown_path, strerror(EEXIST));
            return unique_fd();
        }
        repair r = repair_unusable(parent_fd, name, shown_path, links, open_errno, &dir);
        if (r == repair::opened) return set_mode_0777(std::move(dir));
        if (r != repair::removed) return unique_fd();
    }
    // Made anew and closed again at once, by another user's writer.
    KORVANE_LOG(MSG_DIR_STAT_FAIL, shown_path, strerror(EACCES));
    return unique_fd();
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
