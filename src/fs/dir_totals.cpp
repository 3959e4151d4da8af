#include "fs/dir_totals.h"

#include <errno.h>
#include <fcntl.h>

namespace korvane {

void add_entry(dir_totals* totals, int dir_fd, const char* name, const dir_totals_hooks& hooks) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        totals->has_other_entry = true;
        if (hooks.on_unreadable) hooks.on_unreadable(hooks.context, name, err);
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
    if (hooks.on_regular) hooks.on_regular(hooks.context, name, st);
}

}  // namespace korvane
