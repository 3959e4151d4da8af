#include "settings/parser_salt.h"

#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace korvane {
namespace {

constexpr unsigned GRND_NONBLOCK_FLAG = 1;  // GRND_NONBLOCK, not in every libc's headers

std::atomic<unsigned long> g_salt{0};

uint64_t mixed(uint64_t x) {  // splitmix64's finaliser
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Before the kernel's pool is ready (or on a kernel without getrandom):
// the clocks and where this process's stack and library were mapped.
uint64_t fallback_bits() {
    struct timespec mono = {}, real = {};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    uint64_t x = mixed(static_cast<uint64_t>(mono.tv_sec) * 1000000000u +
                       static_cast<uint64_t>(mono.tv_nsec));
    x = mixed(x ^ (static_cast<uint64_t>(real.tv_sec) << 30) ^ static_cast<uint64_t>(real.tv_nsec));
    x = mixed(x ^ reinterpret_cast<uintptr_t>(&mono));
    return mixed(x ^ reinterpret_cast<uintptr_t>(&g_salt));
}

}  // namespace

unsigned long parser_hash_salt() {
    unsigned long salt = g_salt.load(std::memory_order_relaxed);
    if (salt != 0) return salt;
    if (syscall(SYS_getrandom, &salt, sizeof salt, GRND_NONBLOCK_FLAG) !=
        static_cast<long>(sizeof salt)) {
        salt = static_cast<unsigned long>(fallback_bits());
    }
    if (salt == 0) salt = 1;
    // Two first lookups at once may each draw one; either serves.
    g_salt.store(salt, std::memory_order_relaxed);
    return salt;
}

}  // namespace korvane
