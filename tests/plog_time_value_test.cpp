// The time values plog reads from --since and --until, every form, against
// a fixed clock and a fixed local zone (UTC+01:00), so that the zone forms
// show they go through UTC.
#include <gtest/gtest.h>

#include <string>

#include "reader/record_time.h"
#include "reader/time_value.h"

using namespace plog;

namespace {

constexpr int64_t ZONE = 3600;  // the local zone of these tests: UTC+01:00

// CONTEXT hands this to parse_time_value as the zone. It adds the same 3600 seconds to every
// instant, so 1773152430 becomes 1773156030 and no expected time depends on summer time or on the
// machine's own zone.
local_seconds one_hour_east(time_t t) { return static_cast<local_seconds>(t) + ZONE; }

// 2026-03-10 15:20:30 local time (14:20:30 UTC).
const time_context CONTEXT{static_cast<time_t>(1773152430), one_hour_east};

// A failed read is reported with EXPECT_TRUE, since gtest's ASSERT macros cannot be used in a
// function that returns a value.
local_seconds local(const char* text) {
    local_seconds t = 0;
    EXPECT_TRUE(read_time_text(text, &t)) << text;
    return t;
}

TEST(TimeValue, ReadsEveryForm) {
    // The relative rows are worked out by hand from this wall time, so a wrong clock or zone stops
    // the test here, before it can fail row after row.
    ASSERT_EQ(format_local_seconds(one_hour_east(CONTEXT.now)), "2026-03-10 15:20:30");
    struct row {
        const char* text;
        const char* local_time;
    };
    // A zone suffix is taken off to reach UTC, then the local hour is added: 14:30:15+0530 is
    // 09:00:15 UTC, shown as 10:00:15, and 23:30-01:00 is 00:30 UTC the next day, shown as 01:30.
    // Fractions are dropped, and a leading minus covers the whole run, so -1h30m goes back 90
    // minutes.
    const row rows[] = {
        {"2026-03-01", "2026-03-01 00:00:00"},
        {"2024-02-29", "2024-02-29 00:00:00"},
        {"2026-03-01 14:30", "2026-03-01 14:30:00"},
        {"2026-03-01 14:30:15", "2026-03-01 14:30:15"},
        {"2026-03-01T14:30:15", "2026-03-01 14:30:15"},
        {"2026-03-01T14:30:15.250", "2026-03-01 14:30:15"},
        {"2026-03-01T14:30:15Z", "2026-03-01 15:30:15"},
        {"2026-03-01T14:30Z", "2026-03-01 15:30:00"},
        {"2026-03-01T14:30:15+01:00", "2026-03-01 14:30:15"},
        {"2026-03-01T14:30:15+0530", "2026-03-01 10:00:15"},
        {"2026-03-01T14:30:15-02", "2026-03-01 17:30:15"},
        {"2026-03-01 23:30:00-01:00", "2026-03-02 01:30:00"},
        {"08:05", "2026-03-10 08:05:00"},
        {"08:05:09", "2026-03-10 08:05:09"},
        {"now", "2026-03-10 15:20:30"},
        {"today", "2026-03-10 00:00:00"},
        {"yesterday", "2026-03-09 00:00:00"},
        {"tomorrow", "2026-03-11 00:00:00"},
        {"-30s", "2026-03-10 15:20:00"},
        {"-10m", "2026-03-10 15:10:30"},
        {"-2h", "2026-03-10 13:20:30"},
        {"-1h30m", "2026-03-10 13:50:30"},
        {"-3d", "2026-03-07 15:20:30"},
        {"-1w", "2026-03-03 15:20:30"},
        {"+10m", "2026-03-10 15:30:30"},
        {"2h ago", "2026-03-10 13:20:30"},
        {"1h 30m ago", "2026-03-10 13:50:30"},
        {"5 minutes ago", "2026-03-10 15:15:30"},
        {"@0", "1970-01-01 01:00:00"},
        {"@1773152430", "2026-03-10 15:20:30"},
        {"@1773152430.5", "2026-03-10 15:20:30"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        local_seconds t = 0;
        std::string problem;
        ASSERT_TRUE(parse_time_value(r.text, CONTEXT, &t, &problem)) << problem;
        EXPECT_EQ(format_local_seconds(t), r.local_time);
        // Compares the seconds themselves as well, which also holds read_time_text and
        // format_local_seconds to the same reading of the text.
        EXPECT_EQ(t, local(r.local_time));
    }
}

TEST(TimeValue, RefusesWhatIsNoTime) {
    struct row {
        const char* text;
        const char* problem;  // the start of the message
    };
    // Well-formed text with a field out of range gets its own message; text of the wrong shape
    // gets the general one. A span needs a sign or "ago", so a bare 2h is refused, and the last
    // row's count is too large for 64 bits.
    const row rows[] = {
        {"2026-02-31", "no such date"},
        {"2025-02-29", "no such date"},
        {"2026-13-01", "no such date"},
        {"2026-00-10", "no such date"},
        {"2026-04-31 10:00", "no such date"},
        {"2026-03-01 24:00", "no such time of day"},
        {"2026-03-01 12:60", "no such time of day"},
        {"25:00", "no such time of day"},
        {"2026-03-01T10:00+25:00", "no such zone offset"},
        {"", "a time is"},
        {"soon", "a time is"},
        {"-2", "a time is"},
        {"-2x", "a time is"},
        {"2h", "a time is"},
        {"2h from now", "a time is"},
        {"-", "a time is"},
        {"@", "a time is"},
        {"@12x", "a time is"},
        {"2026-3-1", "a time is"},
        {"2026-03-01 10", "a time is"},
        {"2026-03-01 10:00:00 junk", "a time is"},
        {"2026-03-01X10:00", "a time is"},
        {"-99999999999999999999d", "a time is"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        local_seconds t = 0;
        std::string problem;
        EXPECT_FALSE(parse_time_value(r.text, CONTEXT, &t, &problem));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(problem.rfind(r.problem, 0), 0u) << problem;
    }
}

}  // namespace
