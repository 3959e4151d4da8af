#include "fs/staged_mkdir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "paths.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace korvane {
namespace {

// The kernel's flags; bionic declares renameat2 only from API 30, and
// getrandom's header only from API 28.
constexpr unsigned RENAME_NO_REPLACE = 1;
constexpr unsigned RANDOM_NO_WAIT = 1;  // GRND_NONBLOCK

// A name already taken is skipped. Names are random, so another process
// cannot plant the ones a writer will try: a second clash is all but
// impossible, and after the last try the directory is made in place.
constexpr int STAGING_TRIES = 8;

std::atomic<uint64_t> g_staging_count{0};

// 64 bits no other process can foresee: the kernel's random numbers, or
// /dev/urandom where getrandom is missing (kernels before 3.17) or would
// wait. Early in boot getrandom blocks until the kernel's pool is ready
// (seconds on older kernels), so it is never asked to wait: /dev/urandom
// answers at once, and its bits, even before the pool is ready, are
// beyond what another process can guess of a name that lives a moment.
// Only when neither answers, a mix of what this process alone knows.
uint64_t unforeseeable_bits() {
    uint64_t bits = 0;
    long got = syscall(SYS_getrandom, &bits, sizeof bits, RANDOM_NO_WAIT);
    if (got == static_cast<long>(sizeof bits)) return bits;
    unique_fd random(retry_eintr([] { return open("/dev/urandom", O_RDONLY | O_CLOEXEC); }));
    if (random.valid() &&
        retry_eintr([&] { return read(random.get(), &bits, sizeof bits); }) ==
            static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t mix = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 30) ^
                   reinterpret_cast<uintptr_t>(&bits) ^ (static_cast<uint64_t>(getpid()) << 40) ^
                   g_staging_count.fetch_add(1);
    return mix * 0x9E3779B97F4A7C15ull;
}

int rename_no_replace(int parent_fd, const char* from, const char* to) {
    return static_cast<int>(syscall(SYS_renameat2, parent_fd, from, parent_fd, to, RENAME_NO_REPLACE));
}

int set_mode_0777_at(int parent_fd, const char* name) {
    unique_fd dir(retry_eintr([&] {
        return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!dir.valid()) return -dir.error();
    if (fchmod(dir.get(), 0777) != 0) return -errno;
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
    int n = snprintf(out, capacity, "%.*s%s%016llx", dir_length, name, STAGING_NAME_PREFIX,
                     static_cast<unsigned long long>(unforeseeable_bits()));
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
    if (made == -EEXIST) return make_in_place(parent_fd, name);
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
