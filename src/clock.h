// The wall clock the library names record files, dates header blocks and
// judges ages by. The production library reads the system clock; the test
// variant lets a test choose what it returns (testing/clock.h).
#pragma once

#include <time.h>

namespace korvane {

// Seconds since the epoch, as time() gives them.
time_t clock_now();

}  // namespace korvane
