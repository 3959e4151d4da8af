// The library's clock chosen by a test (the test variant's clock seam):
// while a TestClock lives, every reading of the library's clock returns the
// next of the given times, and the last one for every reading after it.
// The test root puts the system clock back.
#pragma once

#include <stdint.h>
#include <time.h>

#include <initializer_list>
#include <string>

namespace korvane_test {

class TestClock {
  public:
    explicit TestClock(int64_t fixed) : TestClock({fixed}) {}
    explicit TestClock(std::initializer_list<int64_t> readings);
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // From now on, `fixed` for every reading.
    void set(int64_t fixed);
    // Readings of the clock so far.
    int readings() const;
};

// `when` in this process's local time, as strftime's `format` writes it:
// the names and header times the library makes of a clock reading.
std::string local_time(const char* format, time_t when);

// `when`, or two minutes later when `when` lies in the first two minutes of
// its local day: a test clock set so keeps a file dated a minute before it
// on the same day (the append-target lookup takes only the day's files).
time_t clear_of_midnight(time_t when);

}  // namespace korvane_test
