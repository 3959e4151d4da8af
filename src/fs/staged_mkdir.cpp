#include "fs/staged_mkdir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "paths.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace korvane {
namespace {

// The kernel's flag; bionic declares renameat2 only from API 30.
constexpr unsigned RENAME_NO_REPLACE = 1;

// Names already taken (left by a writer killed in between) are skipped.
constexpr int STAGING_TRIES = 8;

std::atomic<unsigned> g_staging_count{0};

int rename_no_replace(int parent_fd, const char* from, const char* to) {
    return static_cast<int>(syscall(SYS_renameat2, parent_fd, from, parent_fd, to, RENAME_NO_REPLACE));
}

int set_mode_0777_at(int parent_fd, const char* name) {
    unique_fd dir(retry_eintr([&] {
        return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!dir.valid() || fchmod(dir.get(), 0777) != 0) return -errno;
    return 0;
}

// The old way, where a rename that cannot refuse to replace is all there
// is: mkdir, then the mode at once.
int make_in_place(int parent_fd, const char* name) {
    if (mkdirat(parent_fd, name, 0777) != 0) return -errno;
    set_mode_0777_at(parent_fd, name);
    return 0;
}

// The staging name sits in the same directory as `name`, which may be a
// path; false when it does not fit.
bool staging_name(const char* name, char* out, size_t capacity) {
    const char* slash = strrchr(name, '/');
    int dir_length = slash ? static_cast<int>(slash - name + 1) : 0;
    int n = snprintf(out, capacity, "%.*s%s%d-%u", dir_length, name, STAGING_NAME_PREFIX,
                     static_cast<int>(getpid()), g_staging_count.fetch_add(1));
    return n > 0 && static_cast<size_t>(n) < capacity;
}

}  // namespace

int make_open_dir(int parent_fd, const char* name) {
    char staging[RECORD_PATH_CAPACITY + 64];
    int made = -EEXIST;
    for (int i = 0; i < STAGING_TRIES && made == -EEXIST; ++i) {
        if (!staging_name(name, staging, sizeof staging)) return make_in_place(parent_fd, name);
        made = mkdirat(parent_fd, staging, 0700) == 0 ? 0 : -errno;
    }
    if (made != 0) {
        // The staging name could not be made where the name itself could
        // be told apart: ask for the name, as a plain mkdir would.
        struct stat st;
        if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return -EEXIST;
        return made;
    }
    int result = set_mode_0777_at(parent_fd, staging);
    if (result == 0 && rename_no_replace(parent_fd, staging, name) != 0) result = -errno;
    if (result != 0) unlinkat(parent_fd, staging, AT_REMOVEDIR);
    if (result == -EINVAL || result == -ENOSYS) return make_in_place(parent_fd, name);
    return result;
}

}  // namespace korvane
