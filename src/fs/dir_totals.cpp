/*
 * Reads one entry's status and adds it to totals that the caller carries from entry to entry.
 */
#include "fs/dir_totals.h"

#include <errno.h>
#include <fcntl.h>

namespace korvane {

counted_as add_entry(dir_totals* totals, int dir_fd, const char* name, struct stat* st, int* err) {
    if (fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        *err = errno;
        totals->has_other_entry = true;
        return counted_as::unreadable;
    }
    if (S_ISDIR(st->st_mode)) {
        totals->has_subdirectory = true;
        return counted_as::other;
    }
    // A symbolic link lands here even when it points to a directory, as its own status was read.
    totals->has_other_entry = true;
    if (!S_ISREG(st->st_mode)) return counted_as::other;
    ++totals->regular_files;
    totals->regular_bytes = add_size(totals->regular_bytes, static_cast<uint64_t>(st->st_size));
    return counted_as::regular;
}

}  // namespace korvane
