#include "support/fault_seam.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace korvane_test {
namespace {

constexpr int KINDS = 6;
constexpr int MAX_FAULTS = 8;

// Plain data only: the calls below may come before main and after exit.
struct seam_state {
    std::atomic<bool> armed{false};
    char dir[PATH_MAX];
    seam_fault faults[MAX_FAULTS];
    int fault_count;
    std::atomic<bool> fired[MAX_FAULTS];
    std::atomic<int> calls[KINDS];
};
seam_state g_seam;

int kind_index(seam_call call) { return static_cast<int>(call); }

// The definition the program's own one hides: the C library's. A
// sanitizer runtime linked into the program (clang's) defines some of
// these calls weakly to intercept them; those give way to the ones here as
// well, so in this program such calls go past the sanitizer, which its
// single-threaded tests can afford.
// With 64-bit file offsets on a 32-bit target the C library's headers bind
// the calls that take an off_t (and glibc's fstat, whose struct stat
// changes) to their 64-bit definitions: the definitions below take those
// names, and the C library's own must be looked up under them too, or a
// call would reach the 32-bit one with a 64-bit argument.
// With 64-bit time_t as well (glibc's _TIME_BITS=64), fstat is bound to
// its 64-bit-time definition.
#if !defined(__LP64__) && defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
#define OFF64_NAME(name) name "64"
#if defined(__BIONIC__)
#define STAT_NAME "fstat"  // bionic's struct stat is one layout at both widths
#elif defined(_TIME_BITS) && _TIME_BITS == 64
#define STAT_NAME "__fstat64_time64"
#else
#define STAT_NAME "fstat64"
#endif
#else
#define OFF64_NAME(name) name
#define STAT_NAME "fstat"
#endif

template <typename Fn>
Fn next_definition(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) {
        dprintf(2, "fault seam: no definition of %s behind the program's own\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(p);
}

int real_fstat(int fd, struct stat* st) {
    static const auto fn = next_definition<int (*)(int, struct stat*)>(STAT_NAME);
    return fn(fd, st);
}

// Whether `fd` is a regular file directly inside the seam's directory.
bool watched(int fd) {
    if (!g_seam.armed.load(std::memory_order_acquire)) return false;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash) return false;
    *slash = '\0';
    if (strcmp(path, g_seam.dir) != 0) return false;
    int saved = errno;
    struct stat st;
    bool regular = real_fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    errno = saved;
    return regular;
}

// Counts a call of `call` on `fd` and returns the fault it is to suffer,
// if any.
const seam_fault* hit(seam_call call, int fd) {
    if (!watched(fd)) return nullptr;
    int nth = g_seam.calls[kind_index(call)].fetch_add(1) + 1;
    for (int i = 0; i < g_seam.fault_count; ++i) {
        const seam_fault& f = g_seam.faults[i];
        if (f.call == call && f.nth == nth) {
            g_seam.fired[i].store(true);
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

const char* seam_call_name(seam_call call) {
    static const char* const names[KINDS] = {"fstat", "ftruncate", "writev", "write", "pwrite",
                                             "read"};
    return names[kind_index(call)];
}

FaultSeam::FaultSeam(const std::string& dir, std::vector<seam_fault> faults) {
    if (g_seam.armed.load()) {
        dprintf(2, "fault seam: a second seam while one is in place\n");
        abort();
    }
    if (faults.size() > MAX_FAULTS || !realpath(dir.c_str(), g_seam.dir)) {
        dprintf(2, "fault seam: cannot watch %s with %zu faults\n", dir.c_str(), faults.size());
        abort();
    }
    g_seam.fault_count = static_cast<int>(faults.size());
    for (size_t i = 0; i < faults.size(); ++i) {
        bool writes = faults[i].call == seam_call::writev || faults[i].call == seam_call::write ||
                      faults[i].call == seam_call::pwrite;
        bool shapes_a_write = faults[i].effect == seam_effect::store_none ||
                              faults[i].effect == seam_effect::store_part;
        if ((shapes_a_write && !writes) ||
            (faults[i].effect == seam_effect::run_first && !faults[i].run)) {
            dprintf(2, "fault seam: %s cannot take that fault\n", seam_call_name(faults[i].call));
            abort();
        }
        g_seam.faults[i] = faults[i];
        g_seam.fired[i].store(false);
    }
    for (auto& c : g_seam.calls) c.store(0);
    g_seam.armed.store(true, std::memory_order_release);
}

FaultSeam::~FaultSeam() { g_seam.armed.store(false, std::memory_order_release); }

int FaultSeam::calls(seam_call call) const { return g_seam.calls[kind_index(call)].load(); }

std::string FaultSeam::unfired() const {
    std::string out;
    for (int i = 0; i < g_seam.fault_count; ++i) {
        if (g_seam.fired[i].load()) continue;
        const seam_fault& f = g_seam.faults[i];
        out += std::string(out.empty() ? "" : ", ") + seam_call_name(f.call) + " #" +
               std::to_string(f.nth) + " never came (" + std::to_string(calls(f.call)) + " calls)";
    }
    return out;
}

}  // namespace korvane_test

// The program's own definitions, taking the place of the C library's for
// everything linked into the program. A fault either fails the call or
// shortens what a write call stores.
using korvane_test::hit;
using korvane_test::seam_call;
using korvane_test::seam_effect;
using korvane_test::seam_fault;

namespace {

// Fails the call when its fault says so; otherwise lets it store at most
// `*count` bytes (narrowed by a store_part fault). False: return `*result`.
bool write_fault(seam_call call, int fd, size_t* count, ssize_t* result) {
    const seam_fault* f = hit(call, fd);
    if (!f) return true;
    switch (f->effect) {
        case seam_effect::fail:
            errno = static_cast<int>(f->value);
            *result = -1;
            return false;
        case seam_effect::store_none:
            *result = 0;
            return false;
        case seam_effect::store_part:
            if (*count > static_cast<size_t>(f->value)) *count = static_cast<size_t>(f->value);
            return true;
        case seam_effect::run_first:
            f->run();
            return true;
    }
    return true;
}

// A call that can only fail, or run something first: false when it
// failed (errno set).
bool plain_fault(seam_call call, int fd) {
    const seam_fault* f = hit(call, fd);
    if (!f) return true;
    if (f->effect == seam_effect::run_first) {
        f->run();
        return true;
    }
    errno = static_cast<int>(f->value);
    return false;
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) noexcept {
    if (!plain_fault(seam_call::fstat, fd)) return -1;
    return korvane_test::real_fstat(fd, st);
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
    static const auto real = korvane_test::next_definition<int (*)(int, off_t)>(OFF64_NAME("ftruncate"));
    if (!plain_fault(seam_call::ftruncate, fd)) return -1;
    return real(fd, length);
}

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    static const auto real = korvane_test::next_definition<ssize_t (*)(int, void*, size_t)>("read");
    if (!plain_fault(seam_call::read, fd)) return -1;
    return real(fd, buf, count);
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real =
        korvane_test::next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    ssize_t result;
    if (!write_fault(seam_call::write, fd, &count, &result)) return result;
    return real(fd, buf, count);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static const auto real =
        korvane_test::next_definition<ssize_t (*)(int, const void*, size_t, off_t)>(OFF64_NAME("pwrite"));
    ssize_t result;
    if (!write_fault(seam_call::pwrite, fd, &count, &result)) return result;
    return real(fd, buf, count, offset);
}

extern "C" ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
    static const auto real =
        korvane_test::next_definition<ssize_t (*)(int, const struct iovec*, int)>("writev");
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
    size_t allowed = total;
    ssize_t result;
    if (!write_fault(seam_call::writev, fd, &allowed, &result)) return result;
    if (allowed == total) return real(fd, iov, iovcnt);

    // The same pieces, cut after `allowed` bytes.
    struct iovec part[16];
    int n = 0;
    for (int i = 0; i < iovcnt && i < 16 && allowed > 0; ++i, ++n) {
        part[n] = iov[i];
        if (part[n].iov_len > allowed) part[n].iov_len = allowed;
        allowed -= part[n].iov_len;
    }
    return real(fd, part, n);
}
