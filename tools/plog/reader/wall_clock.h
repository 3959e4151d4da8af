// The moment plog takes for "now" where it reads the store as of now (the
// live store's forecast, relative times such as "-1h", the report's reading
// time): the system's clock, unless plog_testing was given a moment of its
// own (KORVANE_TEST_NOW), so that a test's store and plog agree on the time
// of day, as the library's writes there follow the test's clock.
#pragma once

#include <stdint.h>
#include <time.h>

namespace plog {

// 0: the system's clock.
inline int64_t g_wall_clock_for_testing = 0;

inline void fix_wall_clock_for_testing(int64_t seconds) { g_wall_clock_for_testing = seconds; }

inline time_t wall_now() {
    return g_wall_clock_for_testing ? static_cast<time_t>(g_wall_clock_for_testing) : time(nullptr);
}

}  // namespace plog
