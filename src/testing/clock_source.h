// Test variant only: chooses what the library's clock (clock.h) returns,
// so that tests of names, days and ages need neither retries nor waits.
#pragma once

#include <stdint.h>

namespace korvane {

// Called for every reading of the clock, on the thread that reads it.
using clock_source = int64_t (*)();

// Null: the system clock again (the test root's default).
void set_clock_for_testing(clock_source source);

// Called for every reading of the monotonic clock (nanoseconds), on the
// thread that reads it; null: the system's again.
using monotonic_source = int64_t (*)();
void set_monotonic_clock_for_testing(monotonic_source source);

}  // namespace korvane
