// The wall clock the library names record files, dates header blocks and
// judges ages by. The production library reads the system clock; the test
// variant lets a test choose what it returns (testing/clock_source.h).
#pragma once

#include <time.h>

namespace korvane {

// Seconds since the epoch.
time_t clock_now();

// The system clock at full resolution. time() may be a coarse clock
// (glibc's is), which just past a second boundary can still give the old
// second when the file system already stamps entries with the new one: a
// pass that judged by it would take the record's own new module or file
// for one set before the clock went back.
inline time_t system_clock_now() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return time(nullptr);
    return now.tv_sec;
}

}  // namespace korvane
