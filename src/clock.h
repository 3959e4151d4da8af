// The wall clock the library names record files, dates header blocks and
// judges ages by, and the monotonic clock its waits are bounded by. The
// production library reads the system clocks; the test variant lets a
// test choose what they return (testing/clock_source.h).
#pragma once

#include <stdint.h>
#include <time.h>

namespace korvane {

// Seconds since the epoch, 64-bit whatever the width of time_t (32 bits
// on 32-bit Arm): a reading past 2038 keeps its value through the passes,
// the names and the header blocks (platform/local_time.h).
int64_t clock_now();

// The system clock at full resolution. time() may be a coarse clock
// (glibc's is), which just past a second boundary can still give the old
// second when the file system already stamps entries with the new one: a
// pass that judged by it would take the record's own new module or file
// for one set before the clock went back.
inline int64_t system_clock_now() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return time(nullptr);
    return now.tv_sec;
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
