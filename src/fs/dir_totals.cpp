#include "fs/dir_totals.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace korvane {

void add_entry(dir_totals* totals, int dir_fd, const char* name, unreadable_entry_fn on_unreadable,
               void* context) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        totals->has_other_entry = true;
        if (on_unreadable) on_unreadable(context, name, err);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        totals->has_subdirectory = true;
        return;
    }
    totals->has_other_entry = true;
    if (!S_ISREG(st.st_mode)) return;
    ++totals->regular_files;
    totals->regular_bytes = add_size(totals->regular_bytes, static_cast<uint64_t>(st.st_size));
}

}  // namespace korvane
