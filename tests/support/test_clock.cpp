/*
 * Feeds the library's clock from one process-wide script of readings. The constructor and set()
 * fill the script before they install next_reading, and the destructor takes it out again. Two
 * TestClocks alive at once would overwrite each other's times.
 */
#include "support/test_clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/clock_source.h"

namespace korvane_test {
namespace {

constexpr int MAX_READINGS = 16;

// Plain data and atomics: the library may read the clock on any thread.
struct script {
    int64_t times[MAX_READINGS];
    std::atomic<int> count{0};
    std::atomic<int> taken{0};
};
script g_script;

int64_t next_reading() {
    int n = g_script.taken.fetch_add(1);
    int count = g_script.count.load();
    // With two times, readings 0, 1 and 2 take indexes 0, 1 and 1; taken keeps counting past the
    // end.
    return g_script.times[n < count ? n : count - 1];
}

}  // namespace

TestClock::TestClock(std::initializer_list<int64_t> readings) {
    int n = 0;
    for (int64_t t : readings) {
        if (n == MAX_READINGS) {
            ADD_FAILURE() << "a TestClock holds at most " << MAX_READINGS << " readings";
            break;
        }
        g_script.times[n++] = t;
    }
    g_script.count = n;
    g_script.taken = 0;
    // An empty list installs no source, since count - 1 would index before the array.
    korvane::set_clock_for_testing(n > 0 ? next_reading : nullptr);
}

TestClock::~TestClock() { korvane::set_clock_for_testing(nullptr); }

void TestClock::set(int64_t fixed) {
    korvane::set_clock_for_testing(nullptr);
    g_script.times[0] = fixed;
    g_script.count = 1;
    g_script.taken = 0;
    korvane::set_clock_for_testing(next_reading);
}

int TestClock::readings() const { return g_script.taken.load(); }

std::string local_time(const char* format, time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[64];
    strftime(text, sizeof text, format, &local);
    return text;
}

time_t clear_of_midnight(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    const int into_the_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // 00:01:30 is 90 seconds in and becomes 00:03:30; 00:02:00 is exactly 120 and stays.
    return into_the_day < 120 ? when + 120 : when;
}

}  // namespace korvane_test
