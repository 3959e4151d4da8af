// plog stats' figures as plain functions: bucket widths, bucketing, peaks,
// shares, the recent rate, the plain chart, and the quota forecast on
// stores described by hand (a store the library really trims and purges
// is in plog_stats_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/stats_chart.h"
#include "reader/stats_rules.h"

namespace plog {
namespace {

TEST(StatsBucketWidth, ReadsACountAndOneUnit) {
    struct row {
        const char* text;
        bool ok;
        int64_t seconds;
    } rows[] = {
        {"30s", true, 30},  {"10m", true, 600},     {"1h", true, 3600},  {"1d", true, 86400},
        {"2w", true, 1209600}, {"0h", false, 0},    {"h", false, 0},     {"1", false, 0},
        {"1hh", false, 0},  {"-1h", false, 0},      {"+1h", false, 0},   {" 1h", false, 0},
        {"1y", false, 0},   {"99999999999999999w", false, 0},  // does not fit 64 bits
    };
    for (const row& r : rows) {
        int64_t seconds = 0;
        EXPECT_EQ(read_bucket_width(r.text, &seconds), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(seconds, r.seconds) << r.text;
        }
    }
    EXPECT_EQ(bucket_width_text(600), "10m");
    EXPECT_EQ(bucket_width_text(90), "90s");
    EXPECT_EQ(bucket_width_text(604800), "1w");
}

TEST(StatsBucketWidth, ChosenBySpanAtMostSixtyBuckets) {
    struct row {
        int64_t span;
        int64_t width;
    } rows[] = {
        {0, 60},          {59 * 60, 60},       {60 * 60, 300},    // 60 min span touches 61 minutes
        {5 * 3600, 600},  {9 * 3600 + 59 * 60, 600}, {10 * 3600, 1800},
        {2 * 86400, 3600}, {29 * 86400, 43200}, {59 * 86400, 86400},
        {3650LL * 86400, 604800},  // wider than the ladder: its widest
    };
    for (const row& r : rows) EXPECT_EQ(bucket_for_span(r.span), r.width) << r.span;
}

TEST(StatsBuckets, StartsAreFlooredAlsoBefore1970) {
    EXPECT_EQ(bucket_start(3599, 3600), 0);
    EXPECT_EQ(bucket_start(3600, 3600), 3600);
    EXPECT_EQ(bucket_start(-1, 3600), -3600);
    EXPECT_EQ(bucket_start(-3600, 3600), -3600);
    // Weeks (and two) start on a Monday: 2026-03-02 00:00; 1970-01-05.
    const int64_t monday = 1772409600;
    for (int64_t t : {monday, monday + 3 * 86400, monday + 7 * 86400 - 1}) {
        EXPECT_EQ(bucket_start(t, 604800), monday) << t;
    }
    EXPECT_EQ(bucket_start(0, 604800), -3 * 86400);
    EXPECT_EQ(bucket_start(4 * 86400, 2 * 604800), 4 * 86400);
    EXPECT_EQ(bucket_start(4 * 86400 - 1, 2 * 604800), 4 * 86400 - 2 * 604800);
}

TEST(StatsBuckets, WideningRegroupsExactly) {
    module_series s(60);
    // 10:00:30, 10:01:10, 10:59:59, 11:00:00 on some day.
    const local_seconds day = 20000 * 86400LL;
    s.add(day + 36030, 100);
    s.add(day + 36070, 50);
    s.add(day + 39599, 7);
    s.add(day + 39600, 1);
    ASSERT_EQ(s.buckets().size(), 4u);
    s.widen(3600);
    std::vector<bucket_count> b = s.buckets();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].start, day + 36000);
    EXPECT_EQ(b[0].records, 3u);
    EXPECT_EQ(b[0].bytes, 157u);
    EXPECT_EQ(b[1].start, day + 39600);
    EXPECT_EQ(b[1].records, 1u);
    EXPECT_EQ(s.records(), 4u);
    EXPECT_EQ(s.bytes(), 158u);
    EXPECT_EQ(s.first(), day + 36030);
    EXPECT_EQ(s.last(), day + 39600);
}

TEST(StatsPeaksAndShares, PeakByBytesEarliestOfEqualOnes) {
    bucket_count peak;
    EXPECT_FALSE(peak_bucket({}, &peak));
    ASSERT_TRUE(peak_bucket({{0, 9, 100}, {60, 1, 300}, {120, 50, 300}}, &peak));
    EXPECT_EQ(peak.start, 60);  // bytes, not records, and the first of two
    EXPECT_EQ(share_of(1, 4), 0.25);
    EXPECT_EQ(share_of(0, 0), 0.0);
}

TEST(StatsRate, WholeBucketsOfTheWindow) {
    // Minute buckets; the window of 120 s up to 10:02:30 takes the
    // buckets 10:01 and 10:02, not the 10:00 it reaches into.
    std::vector<bucket_count> minutes = {{36000, 1, 600}, {36060, 1, 60}, {36120, 1, 180}};
    EXPECT_DOUBLE_EQ(rate_over(minutes, 60, 36150, 120), (60.0 + 180) / 120);
    EXPECT_DOUBLE_EQ(rate_over(minutes, 60, 36150, 0), 0);
}

TEST(StatsChart, PlainFormMarksEveryNonEmptyColumn) {
    EXPECT_EQ(draw_sparkline({0, 1, 50, 100, 0}, chart_style::plain), " .=# ");
    EXPECT_EQ(draw_sparkline({}, chart_style::plain), "");
    EXPECT_EQ(draw_sparkline({5}, chart_style::plain), "#");
    EXPECT_EQ(draw_sparkline({0, 8}, chart_style::blocks), " \u2588");
    // A module without a record in the selection: blank, in either style.
    EXPECT_EQ(draw_sparkline({0, 0, 0}, chart_style::plain), "   ");
    EXPECT_EQ(draw_sparkline({0, 0}, chart_style::blocks), "  ");
    // Plain where NO_COLOR is set or there is no terminal.
    EXPECT_EQ(chart_style_for(false, nullptr), chart_style::plain);
    EXPECT_EQ(chart_style_for(true, "1"), chart_style::plain);
    EXPECT_EQ(chart_style_for(true, ""), chart_style::blocks);
    EXPECT_EQ(chart_style_for(true, nullptr), chart_style::blocks);
}

TEST(StatsChart, ColumnsAreDenseAndAddUpBuckets) {
    std::vector<bucket_count> buckets = {{0, 1, 5}, {120, 1, 7}, {180, 1, 1}};
    EXPECT_EQ(chart_columns(buckets, 60, 0, 180, 60), (std::vector<uint64_t>{5, 0, 7, 1}));
    // Four buckets in two columns: two each.
    EXPECT_EQ(chart_columns(buckets, 60, 0, 180, 2), (std::vector<uint64_t>{5, 8}));
    EXPECT_TRUE(chart_columns(buckets, 60, 180, 0, 60).empty());
}

TEST(StatsSpan, EndsFarFromTheRestAreSetApart) {
    const int64_t day = 86400, t = 1772359200;
    struct row {
        const char* what;
        std::vector<bucket_count> buckets;
        int64_t from, to;
        bool trimmed;
    } rows[] = {
        {"one bucket", {{t, 5, 0}}, t, t, false},
        {"dense", {{t, 5, 0}, {t + 60, 5, 0}, {t + 3 * day, 1, 0}}, t, t + 3 * day, false},
        {"a boot in 1970", {{0, 1, 0}, {t, 50, 0}, {t + 3600, 50, 0}}, t, t + 3600, true},
        {"a date ahead", {{t, 50, 0}, {t + 3600, 50, 0}, {t + 400 * day, 1, 0}}, t, t + 3600, true},
        {"both ends", {{0, 1, 0}, {t, 100, 0}, {t + 3600, 100, 0}, {t + 400 * day, 1, 0}}, t, t + 3600, true},
        // A gap under a week, or no longer than the rest, is the store's own.
        {"a short gap", {{t - 6 * day, 1, 0}, {t, 200, 0}}, t - 6 * day, t, false},
        {"as long as the rest", {{t - 30 * day, 1, 0}, {t, 100, 0}, {t + 30 * day, 100, 0}}, t - 30 * day,
         t + 30 * day, false},
        // More than one in a hundred records is no outlier.
        {"too many", {{0, 2, 0}, {t, 98, 0}}, 0, t, false},
        {"two buckets", {{0, 1, 0}, {t, 1, 0}}, t, t, true},
    };
    for (const row& r : rows) {
        time_span span = dense_span(r.buckets);
        EXPECT_EQ(span.from, r.from) << r.what;
        EXPECT_EQ(span.to, r.to) << r.what;
        EXPECT_EQ(span.trimmed, r.trimmed) << r.what;
    }
}

TEST(StatsWritingScale, TimesBeforeAStepBackMoveBackByIt) {
    // One file: 19:00 to 20:00, then the clock set back to 09:30, on to 10:00.
    const int64_t nine30 = 34200, ten = 36000, seven_pm = 68400, eight_pm = 72000;
    step_watch file;
    for (int64_t t = seven_pm; t <= eight_pm; t += 60) file.add(t);
    for (int64_t t = nine30; t <= ten; t += 60) file.add(t);
    step_watch steady;
    for (int64_t t = ten - 50; t <= ten; t += 10) steady.add(t);
    steady.add(ten - 30);  // threads racing: no step
    EXPECT_FALSE(steady.stepped());
    ASSERT_TRUE(file.stepped());
    EXPECT_EQ(file.before(), eight_pm);
    EXPECT_EQ(file.after(), nine30);
    EXPECT_EQ(file.after_end(), ten);

    writing_scale copy = writing_scale_of({steady, file}, false, 0);
    EXPECT_EQ(copy.as_written(eight_pm), nine30);
    EXPECT_EQ(copy.as_written(seven_pm), nine30 - 3600);
    EXPECT_EQ(copy.as_written(ten), ten);              // written since
    EXPECT_EQ(copy.as_written(eight_pm + 60), eight_pm + 60);  // later than the step's start
    // Live, nothing is written later than the clock.
    writing_scale live = writing_scale_of({steady}, true, ten);
    EXPECT_EQ(live.as_written(ten), ten);
    EXPECT_EQ(live.as_written(ten + 1), WRITTEN_BEFORE_A_STEP);
    EXPECT_EQ(writing_scale_of({steady}, false, 0).as_written(eight_pm), eight_pm);
}

// ---- The forecast ----

constexpr int64_t NOW = 1'800'000'000;
constexpr korvane::store_limits LIMITS{1000, 1000, 2500};

quota_module module(const char* name, int64_t dir_age, std::vector<quota_file> files, double rate) {
    quota_module m;
    m.name = name;
    m.modified_seconds = NOW - dir_age;
    m.files = std::move(files);
    m.rate = rate;
    return m;
}

quota_file file(const char* name, uint64_t size, int64_t age) { return {name, size, NOW - age, 0}; }

TEST(StatsForecast, ModuleTrimWhenAndWhich) {
    struct row {
        const char* what;
        quota_module m;
        bool trims;
        double in;
        const char* file;
    } rows[] = {
        {"idle: never", module("a", 100, {file("a1", 999, 100)}, 0), false, 0, ""},
        {"at the limit: at its next record", module("a", 100, {file("a1", 600, 50), file("a0", 400, 90)}, 1),
         true, 0, "a0"},
        {"grows to the limit", module("a", 100, {file("a1", 500, 50), file("a0", 300, 90)}, 2), true, 100, "a0"},
        // Equal times: the first listed goes.
        {"a tie", module("a", 100, {file("b", 500, 90), file("c", 300, 90), file("d", 100, 10)}, 1), true, 100,
         "b"},
        // A file one byte short of a full file: a new file starts, and the
        // module reaches its limit with both.
        {"a full file", module("a", 100, {file("a1", 999, 50)}, 1), true, 1, "a1"},
    };
    for (const row& r : rows) {
        quota_forecast f = forecast_quota({r.m}, LIMITS, NOW, 86400);
        ASSERT_EQ(f.modules.size(), 1u) << r.what;
        EXPECT_EQ(f.modules[0].trims, r.trims) << r.what;
        if (!r.trims) continue;
        EXPECT_NEAR(f.modules[0].trim_in, r.in, 1) << r.what;
        EXPECT_EQ(f.modules[0].trim_file, r.file) << r.what;
    }
}

TEST(StatsForecast, RootPurgeTakesTheDirectoryUnchangedLongestWhenItComes) {
    struct row {
        const char* what;
        std::vector<quota_module> modules;
        bool purges;
        const char* module;
    } rows[] = {
        {"idle store: never",
         {module("a", 500, {file("a", 900, 500)}, 0), module("b", 100, {file("b", 900, 100)}, 0)}, false, ""},
        // Two modules, each kept within its 1000, never hold the 2500 of the root.
        {"the modules cannot fill the root",
         {module("a", 500, {file("a", 500, 500)}, 5), module("b", 100, {file("b", 500, 100)}, 5)}, false, ""},
        // The oldest directory stays still and goes.
        {"the oldest goes",
         {module("old", 900, {file("o", 800, 900)}, 0), module("mid", 500, {file("m", 800, 500)}, 0),
          module("w", 100, {file("w", 100, 100)}, 1)},
         true, "old"},
        // The oldest directory is written to and trims its oldest file
        // before the root fills: that changes it, and the next oldest goes.
        {"the oldest changes first",
         {module("busy", 900, {file("b0", 500, 900), file("b1", 450, 1)}, 1),
          module("still", 500, {file("s", 800, 500)}, 0), module("grower", 100, {file("g", 300, 100)}, 1)},
         true, "still"},
        // A directory time ahead of the clock (set before it went back)
        // ranks before every time in the past.
        {"a future time first",
         {module("old", 900, {file("o", 800, 900)}, 0), module("ahead", -5000, {file("x", 800, 10)}, 0),
          module("w", 100, {file("w", 100, 100)}, 1)},
         true, "ahead"},
    };
    for (const row& r : rows) {
        quota_forecast f = forecast_quota(r.modules, LIMITS, NOW, 86400);
        EXPECT_EQ(f.root.purges, r.purges) << r.what;
        if (r.purges) {
            EXPECT_EQ(f.root.purge_module, r.module) << r.what;
        }
    }
}

TEST(StatsForecast, ANewDayChangesEveryModuleThatWrites) {
    // Without the midnight "old" would go; after it, the writer's new
    // file for the day changes it, and "mid" goes.
    std::vector<quota_module> modules = {module("old", 900, {file("o", 800, 900)}, 0.01),
                                         module("mid", 500, {file("m", 800, 500)}, 0),
                                         module("w", 100, {file("w", 100, 100)}, 1)};
    quota_forecast late = forecast_quota(modules, LIMITS, NOW, 86400);
    EXPECT_EQ(late.root.purge_module, "old");
    quota_forecast early = forecast_quota(modules, LIMITS, NOW, 10);
    EXPECT_EQ(early.root.purge_module, "mid");
}

}  // namespace
}  // namespace plog
