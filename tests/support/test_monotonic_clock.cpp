#include "support/test_monotonic_clock.h"

#include <atomic>

#include "testing/clock_source.h"

namespace korvane_test {
namespace {

// Atomics: the library may read the clock on any thread.
std::atomic<int64_t> g_step{0};
std::atomic<int> g_readings{0};

int64_t next_reading() { return (g_readings.fetch_add(1) + 1) * g_step.load(); }

}  // namespace

TestMonotonicClock::TestMonotonicClock(int64_t step_ns) {
    g_step = step_ns;
    g_readings = 0;
    korvane::set_monotonic_clock_for_testing(next_reading);
}

TestMonotonicClock::~TestMonotonicClock() { korvane::set_monotonic_clock_for_testing(nullptr); }

int TestMonotonicClock::readings() const { return g_readings.load(); }

}  // namespace korvane_test
