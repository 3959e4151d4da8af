// The wall clock the library names record files, dates header blocks and
// judges ages by, and the monotonic clock its waits are bounded by. The
// production library reads the system clocks; the test variant lets a
// test choose what they return (testing/clock_source.h).
//
// Every wall-clock reading is 64-bit, whatever the C library's time_t:
//
//   glibc, any width     time_t is 64-bit: every unit is built with
//                        _TIME_BITS=64 (CMakeLists.txt), so clock_gettime
//                        and the status calls give 64-bit seconds
//   bionic, 64-bit       time_t is 64-bit
//   bionic, 32-bit       time_t is 32 bits and has no switch: the clock is
//                        read with the kernel's clock_gettime64 (5.1 and
//                        later), and a 32-bit second the kernel gave (an
//                        older kernel's clock, every status time of the
//                        kernel's stat64, which keeps seconds unsigned) is
//                        read as unsigned: right from 1970 to 2106
//
// The monotonic clock counts from boot: 32-bit seconds hold it for 68
// years of uptime.
#pragma once

#include <stdint.h>
#include <time.h>
#if defined(__BIONIC__) && !defined(__LP64__)
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#endif

namespace korvane {

// Seconds since the epoch, 64-bit whatever the width of time_t (32 bits
// on 32-bit Arm): a reading past 2038 keeps its value through the passes,
// the names and the header blocks (platform/local_time.h).
int64_t clock_now();

// A second the kernel gave in a time_t (a status time, a clock reading),
// as 64 bits.
inline int64_t wide_seconds(time_t seconds) {
#if defined(__BIONIC__) && !defined(__LP64__)
    return static_cast<int64_t>(static_cast<uint32_t>(seconds));
#else
    return static_cast<int64_t>(seconds);
#endif
}

#if defined(__BIONIC__) && !defined(__LP64__) && defined(__NR_clock_gettime64)
// Set once the kernel has said it has no clock_gettime64.
inline std::atomic<bool> g_no_kernel_clock_64{false};

// The kernel's own 64-bit reading; false where the kernel has no such call.
inline bool kernel_clock_64(int64_t* seconds) {
    if (g_no_kernel_clock_64.load(std::memory_order_relaxed)) return false;
    struct {
        int64_t tv_sec;
        int64_t tv_nsec;
    } now;  // the kernel's __kernel_timespec
    if (syscall(__NR_clock_gettime64, CLOCK_REALTIME, &now) != 0) {
        if (errno == ENOSYS) g_no_kernel_clock_64.store(true, std::memory_order_relaxed);
        return false;
    }
    *seconds = now.tv_sec;
    return true;
}
#else
inline bool kernel_clock_64(int64_t*) { return false; }
#endif

// The system clock at full resolution. time() may be a coarse clock
// (glibc's is), which just past a second boundary can still give the old
// second when the file system already stamps entries with the new one: a
// pass that judged by it would take the record's own new module or file
// for one set before the clock went back.
inline int64_t system_clock_now() {
    int64_t wide;
    if (kernel_clock_64(&wide)) return wide;
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return wide_seconds(time(nullptr));
    return wide_seconds(now.tv_sec);
}

// Nanoseconds of the monotonic clock, which no clock change moves. A
// wait is bounded by its readings, never by the pauses it asked for: a
// thread's timer slack (tens of milliseconds for a background thread on a
// device) stretches every pause.
int64_t monotonic_now_ns();

inline int64_t system_monotonic_now_ns() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace korvane
