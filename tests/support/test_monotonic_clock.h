// The library's monotonic clock, which bounds its waits, chosen by a test:
// while a TestMonotonicClock lives, each reading returns the one before
// plus `step_ns` (the first: `step_ns`), however long the library paused
// in between; its waits then take a known number of readings. The test
// root puts the system clock back.
#pragma once

#include <stdint.h>

namespace korvane_test {

class TestMonotonicClock {
  public:
    explicit TestMonotonicClock(int64_t step_ns);
    ~TestMonotonicClock();
    TestMonotonicClock(const TestMonotonicClock&) = delete;
    TestMonotonicClock& operator=(const TestMonotonicClock&) = delete;

    // Readings of the clock so far.
    int readings() const;
};

}  // namespace korvane_test
