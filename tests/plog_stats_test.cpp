// plog stats end to end over stores the library wrote: the buckets, peaks
// and shares of --json, the plain chart, the errors, and the forecast
// checked against the library itself (the store is then written on until
// its quota passes delete: what goes is what the forecast named).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

// 2026-03-01 10:00:00 UTC; the tests read wall clocks in UTC.
constexpr time_t TEN = 1772359200;

class PlogStatsTest : public PlogReadingTest {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void write_at(time_t when, const char* module, const std::string& file, const std::string& text) {
        TestClock clock(when);
        ASSERT_GT(write_data(module, file.c_str(), text.c_str(), 1), 0);
    }

    json stats_json(const std::string& arguments, const std::string& environment = "env TZ=UTC") {
        PlogOutcome o = plog("stats --json " + arguments, environment);
        EXPECT_EQ(o.status, 0) << o.err;
        return json::parse(o.out);
    }

    // A record as the writer lays it down, dated `when` on the wall clock
    // (UTC here), with `size` bytes of text.
    static std::string record_at(time_t when, size_t size) {
        return "\r\n" + utc_text(when) + "\r\nunknown\r\n" + std::string(size, 'r') + "\r\n";
    }

    static std::string utc_text(time_t when) {
        struct tm fields;
        gmtime_r(&when, &fields);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
        return text;
    }

    // Records every `step` seconds from `from` to `to`, inclusive.
    static std::string records_over(time_t from, time_t to, time_t step, size_t size) {
        std::string bytes;
        for (time_t t = from; t <= to; t += step) bytes += record_at(t, size);
        return bytes;
    }

    // The names of a directory's regular files as the passes list them.
    static std::vector<std::string> listing_order(const std::string& path) {
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        if (!dir) return names;
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(dir);
        return names;
    }

    static const json& module_of(const json& stats, const std::string& name) {
        for (const json& m : stats["modules"]) {
            if (m["module"] == name) return m;
        }
        static const json none;
        ADD_FAILURE() << "no module " << name;
        return none;
    }
};

TEST_F(PlogStatsTest, BucketsPeaksAndSharesOverTheSelection) {
    const std::string text(100, 'p');
    write_at(TEN + 5 * 60, "power", "power_battery", text);
    write_at(TEN + 20 * 60, "power", "power_battery", text);
    write_at(TEN + 100 * 60, "power", "power_battery", text);
    write_at(TEN + 30 * 60, "net", "net_wifi", std::string(300, 'n'));
    // Each record: its header block (CR LF, time, CR LF, "unknown", CR LF),
    // its text and CR LF.
    const uint64_t header = 2 + 19 + 2 + 7 + 2;
    const uint64_t power_record = header + 100 + 2, net_record = header + 300 + 2;

    json hourly = stats_json("--bucket 1h");
    EXPECT_EQ(hourly["bucket"], "1h");
    EXPECT_EQ(hourly["bucket_chosen"], false);
    EXPECT_EQ(hourly["records"], 4);
    EXPECT_EQ(hourly["bytes"], 3 * power_record + net_record);
    const json& power = module_of(hourly, "power");
    EXPECT_EQ(power["buckets"], json::parse(R"([
        {"start": "2026-03-01 10:00:00", "records": 2, "bytes": )" + std::to_string(2 * power_record) + R"(},
        {"start": "2026-03-01 11:00:00", "records": 1, "bytes": )" + std::to_string(power_record) + "}]"));
    EXPECT_EQ(power["peak"]["start"], "2026-03-01 10:00:00");
    EXPECT_EQ(power["first_record"], "2026-03-01 10:05:00");
    EXPECT_EQ(power["last_record"], "2026-03-01 11:40:00");
    EXPECT_DOUBLE_EQ(power["share_records"].get<double>(), 0.75);
    EXPECT_NEAR(power["share_bytes"].get<double>(),
                3.0 * power_record / (3 * power_record + net_record), 1e-6);
    // The net record (334 bytes) outweighs one power record, not two.
    EXPECT_EQ(module_of(hourly, "net")["peak"]["bytes"], net_record);

    // Chosen by the span: 95 minutes in at most 60 buckets is 5 minutes.
    json chosen = stats_json("");
    EXPECT_EQ(chosen["bucket"], "5m");
    EXPECT_EQ(chosen["bucket_chosen"], true);
    EXPECT_EQ(module_of(chosen, "power")["buckets"].size(), 3u);

    // The selection: a window and a module; the root still weighs both.
    json window = stats_json("--bucket 1h --since '2026-03-01 10:10' --module power");
    ASSERT_EQ(window["modules"].size(), 1u);
    EXPECT_EQ(window["records"], 2);
    EXPECT_DOUBLE_EQ(module_of(window, "power")["share_records"].get<double>(), 1.0);
    EXPECT_EQ(window["root"]["modules"], 2);
    EXPECT_EQ(window["root"]["bytes"], 3 * power_record + net_record);
}

#ifdef PLOG_HAS_BUNDLES
TEST_F(PlogStatsTest, ABundleCountsAsTheStoreItWasExportedFrom) {
    write_at(TEN, "power", "power_battery", "charging");
    write_at(TEN + 4000, "power", "power_battery", "full");
    write_at(TEN + 100, "net", "net_wifi", "up");
    const std::string bundle = root.path("/bundle.tar.gz");
    PlogOutcome exported = plog("export -o '" + bundle + "'");
    ASSERT_EQ(exported.status, 0) << exported.err;
    json live = stats_json("--bucket 1h");
    json copy = stats_json("--bucket 1h --root '" + bundle + "'");
    EXPECT_EQ(copy["bundle"], bundle);
    EXPECT_EQ(copy["modules"].size(), 2u);
    for (const char* module : {"net", "power"}) {
        SCOPED_TRACE(module);
        EXPECT_EQ(module_of(copy, module)["buckets"], module_of(live, module)["buckets"]);
        EXPECT_EQ(module_of(copy, module)["quota"]["bytes"], module_of(live, module)["quota"]["bytes"]);
    }
    EXPECT_EQ(copy["root"]["bytes"], live["root"]["bytes"]);
}
#endif

TEST_F(PlogStatsTest, TheTextViewDrawsAPlainChart) {
    // Records of 76 bytes, the third of 436.
    for (int i = 0; i < 6; ++i) {
        write_at(TEN + i * 600, "power", "power_battery", std::string(i == 2 ? 400 : 40, 'x'));
    }
    for (const char* environment : {"NO_COLOR=1 TZ=UTC", "TZ=UTC"}) {
        SCOPED_TRACE(environment);
        PlogOutcome o = plog("stats --bucket 10m", std::string("env ") + environment);
        ASSERT_EQ(o.status, 0) << o.err;
        std::string chart;
        for (const std::string& line : lines_of(o.out)) {
            if (line.rfind("power ", 0) == 0 && line.find('|') != std::string::npos) {
                chart = line.substr(line.find('|'));
                break;
            }
        }
        // Six buckets of ten minutes, the third the peak, the others at
        // 76/436 of it (two of seven marks, rounded up); nothing but plain
        // characters off a terminal.
        EXPECT_EQ(chart, "|::#:::|") << o.out;
        EXPECT_NE(o.out.find("buckets of 10m"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("(root)"), std::string::npos) << o.out;
    }
}

TEST_F(PlogStatsTest, ErrorsAsTheOtherCommands) {
    struct row {
        const char* arguments;
        int status;
        const char* says;
    } rows[] = {
        {"stats --bucket 0m", 2, "--bucket takes a width"},
        {"stats --bucket", 2, "--bucket needs a value"},
        {"stats --lines 5", 2, "--lines is no option of plog stats"},
        {"stats --frobnicate", 2, "unknown argument --frobnicate"},
        {"stats --since tomorrow --until yesterday", 2, "is after --until"},
        {"stats --root /nonexistent/plog", 1, "/nonexistent/plog"},
        {"report --root /nonexistent/plog", 2, "-o FILE is needed"},
    };
    for (const row& r : rows) {
        PlogOutcome o = plog(r.arguments);
        EXPECT_EQ(o.status, r.status) << r.arguments << "\n" << o.err;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << r.arguments << "\n" << o.err;
    }
    // No store yet where the library writes: nothing to count, no failure.
    json empty = stats_json("");
    EXPECT_EQ(empty["records"], 0);
    EXPECT_TRUE(empty["modules"].empty());
}

// A store whose oldest module directory is also one that is written to:
// its module trim deletes its oldest file before the root fills, which
// changes the directory, so the root purge then takes the next oldest.
// The forecast must see that; naming the oldest directory of the moment
// would be wrong.
TEST_F(PlogStatsTest, TheForecastNamesWhatTheQuotaPassesDelete) {
    make_dirs(root.path("/data/data/com.hmx.zuli.logsystem/shared_prefs"));
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "3"}}));
    const time_t now = time(nullptr);
    const std::string record(10000, 'r');
    auto fill = [&](time_t when, const char* module, const std::string& file, int records) {
        TestClock clock(when);
        for (int i = 0; i < records; ++i) ASSERT_GT(write_data(module, file.c_str(), record.c_str(), 1), 0);
    };
    // About 980, 882, 490 and 392 KiB: 2,744 KiB of the root's 3,072.
    fill(now - 5 * 3600, "busy", "busy_old", 60);
    fill(now, "busy", "busy_now", 40);
    fill(now - 3 * 3600, "still", "still_log", 90);
    fill(now - 2 * 3600, "later", "later_log", 50);
    fill(now, "grower", "grower_now", 40);
    std::string busy_old;
    for (const std::string& f : list_dir(root.module_dir("busy"))) {
        if (f.rfind("busy_old_", 0) == 0) busy_old = f;
    }
    ASSERT_FALSE(busy_old.empty());
    // Files and directories dated as if written then; the files written
    // now keep their times.
    set_mtime(root.module_dir("busy") + "/" + busy_old, now - 5 * 3600);
    for (const char* idle : {"still", "later"}) {
        for (const std::string& f : list_dir(root.module_dir(idle))) {
            set_mtime(root.module_dir(idle) + "/" + f, now - (idle[0] == 's' ? 3 : 2) * 3600);
        }
    }
    for (auto [module, hours] : {std::pair{"busy", 5}, {"still", 3}, {"later", 2}, {"grower", 1}}) {
        set_mtime(root.module_dir(module), now - hours * 3600);
    }

    json stats = stats_json("--bucket 1h");
    const json& busy = module_of(stats, "busy");
    const json& grower = module_of(stats, "grower");
    // Both write at one rate: the last hour holds 40 records of each.
    EXPECT_NEAR(busy["quota"]["rate_bytes_per_second"].get<double>(), 40.0 * 10034 / 3600, 1);
    EXPECT_DOUBLE_EQ(busy["quota"]["rate_bytes_per_second"].get<double>(),
                     grower["quota"]["rate_bytes_per_second"].get<double>());
    EXPECT_TRUE(module_of(stats, "still")["quota"]["trim_in_seconds"].is_null());  // idle
    ASSERT_TRUE(busy["quota"]["trim_file"].is_string()) << stats.dump(1);
    EXPECT_EQ(busy["quota"]["trim_file"], busy_old);
    ASSERT_TRUE(stats["root"]["purge_module"].is_string()) << stats.dump(1);
    EXPECT_EQ(stats["root"]["purge_module"], "still");
    EXPECT_LT(busy["quota"]["trim_in_seconds"].get<double>(), stats["root"]["purge_in_seconds"].get<double>());

    // Now the library: both modules written at that one rate until the
    // root purge takes a module.
    std::vector<std::string> modules = {"busy", "grower", "later", "still"};
    std::string first_trimmed, purged;
    for (int i = 0; i < 400 && purged.empty(); ++i) {
        for (const char* module : {"busy", "grower"}) {
            std::vector<std::string> before = list_dir(root.module_dir("busy"));
            ASSERT_GT(write_data(module, (std::string(module) + "_now").c_str(), record.c_str(), 1), 0);
            std::vector<std::string> after = list_dir(root.module_dir("busy"));
            for (const std::string& f : before) {
                if (first_trimmed.empty() && std::find(after.begin(), after.end(), f) == after.end()) {
                    first_trimmed = f;
                }
            }
            for (const std::string& m : modules) {
                if (purged.empty() && !exists(root.module_dir(m))) purged = m;
            }
            if (!purged.empty()) break;
        }
    }
    EXPECT_EQ(first_trimmed, busy_old);
    EXPECT_EQ(purged, "still");
}

// Off a terminal (or with NO_COLOR) a module without a record in the
// selection draws a blank chart; the chart once divided by its peak of 0.
TEST_F(PlogStatsTest, AModuleWithoutRecordsInTheSelectionDrawsABlankChart) {
    write_at(TEN, "power", "power_battery", "battery low");
    write_at(TEN + 600, "net", "net_wifi", "wifi up");
    for (const char* environment : {"env NO_COLOR=1 TZ=UTC", "env TZ=UTC"}) {
        SCOPED_TRACE(environment);
        PlogOutcome o = plog("stats --grep battery", environment);
        ASSERT_EQ(o.status, 0) << o.err;
        bool blank = false;
        for (const std::string& line : lines_of(o.out)) {
            if (line.rfind("net ", 0) == 0 && line.find('|') != std::string::npos) {
                blank = line.substr(line.find('|')).find_first_not_of("| ") == std::string::npos;
            }
        }
        EXPECT_TRUE(blank) << o.out;
    }
}

// Times as shown carry their zone; --utc shows every one in UTC.
TEST_F(PlogStatsTest, TimesCarryTheirZoneAndUtcAppliesToEveryOne) {
    write_at(TEN, "power", "power_battery", "battery low");
    write_at(TEN + 3600, "power", "power_battery", "battery full");
    // The store's headers read as Tokyo's wall clock: 10:00 there is 01:00 UTC.
    PlogOutcome local = plog("stats --json", "env TZ=Asia/Tokyo");
    ASSERT_EQ(local.status, 0) << local.err;
    json l = json::parse(local.out);
    EXPECT_EQ(l["time_zone"], "Asia/Tokyo");
    EXPECT_EQ(module_of(l, "power")["first_record"], "2026-03-01 10:00:00");
    PlogOutcome utc = plog("stats --json --utc --since '2026-03-01 01:30'", "env TZ=Asia/Tokyo");
    ASSERT_EQ(utc.status, 0) << utc.err;
    json u = json::parse(utc.out);
    EXPECT_EQ(u["time_zone"], "UTC");
    EXPECT_EQ(u["records"], 1);
    const json& power = module_of(u, "power");
    EXPECT_EQ(power["first_record"], "2026-03-01 02:00:00");
    EXPECT_EQ(power["buckets"][0]["start"], "2026-03-01 02:00:00");
    EXPECT_EQ(u["chart_from"], "2026-03-01 02:00:00");

    PlogOutcome text = plog("stats --utc", "env TZ=Asia/Tokyo");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("times        UTC"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("from 2026-03-01 01:00:00 UTC to 2026-03-01 02:00:00 UTC"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("10:00"), std::string::npos) << text.out;
    PlogOutcome zoned = plog("stats", "env TZ=Asia/Tokyo");
    EXPECT_NE(zoned.out.find("from 2026-03-01 10:00:00 +09:00"), std::string::npos) << zoned.out;
}

// One record of a boot before the clock was set: the chart keeps to the
// others, in their own buckets, and the record is shown apart.
TEST_F(PlogStatsTest, ARecordDated1970IsSetApartFromTheChart) {
    write_at(5, "boot", "boot_log", "kernel up");
    for (int i = 0; i <= 24; ++i) write_at(TEN + i * 300, "power", "power_battery", "level");
    json stats = stats_json("");
    EXPECT_EQ(stats["records"], 26);
    EXPECT_EQ(stats["bucket"], "5m");  // two hours, not 56 years
    EXPECT_EQ(stats["outlying_records"], 1);
    EXPECT_EQ(stats["chart_from"], "2026-03-01 10:00:00");
    const json& boot = module_of(stats, "boot");
    EXPECT_EQ(boot["records"], 1);
    EXPECT_TRUE(boot["buckets"].empty());
    ASSERT_EQ(boot["outliers"].size(), 1u);
    EXPECT_EQ(boot["outliers"][0]["start"], "1970-01-01 00:00:00");
    EXPECT_EQ(module_of(stats, "power")["buckets"].size(), 25u);

    PlogOutcome text = plog("stats", "env TZ=UTC");
    EXPECT_NE(text.out.find("1 record dated far from the others, not charted:\n  1 at 1970-01-01 00:00 +00:00 (boot)"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2026-03-01 10:00 +00:00 .. 2026-03-01 12:05 +00:00"), std::string::npos) << text.out;
}

// A clock set back 10 h 30 min at 20:00: "writer" goes on in the same
// file from 09:30, "stopped" wrote until 17:00 before the step. The last
// hour of writing is that of the files' order.
TEST_F(PlogStatsTest, AClockSetBackTakesTheLastHourAsWritten) {
    const size_t text = 966;  // records of 1,000 bytes
    plant("writer", "writer_log_2026-03-01_193000.txt",
          records_over(TEN + 9 * 3600 + 1800, TEN + 10 * 3600, 60, text) +
              records_over(TEN - 1800, TEN, 60, text),
          TEN);
    plant("stopped", "stopped_log_2026-03-01_160000.txt",
          records_over(TEN + 6 * 3600, TEN + 7 * 3600, 60, text), TEN + 7 * 3600);
    set_mtime(root.module_dir("writer"), TEN - 3600);
    set_mtime(root.module_dir("stopped"), TEN + 6 * 3600);
    json stats = stats_json("--root '" + root.log_root() + "'");
    EXPECT_EQ(stats["clock_stepped_back"], true);
    EXPECT_EQ(stats["rate_window_seconds"], 3600);
    EXPECT_EQ(stats["rate_window_to"], "2026-03-01 10:00:00");
    // The copy is read as of its last write as written.
    EXPECT_EQ(stats["forecast_from"], "2026-03-01 10:00:01");
    const json& writer = module_of(stats, "writer");
    EXPECT_NEAR(writer["quota"]["rate_bytes_per_second"].get<double>(), 61.0 * 1000 / 3600, 1);
    EXPECT_EQ(module_of(stats, "stopped")["quota"]["rate_bytes_per_second"], 0);
    EXPECT_TRUE(module_of(stats, "stopped")["quota"]["trim_in_seconds"].is_null());

    // The library's own store: a time later than the clock was written
    // before a step back, whether or not a file shows the step.
    const time_t now = time(nullptr);
    plant("ahead", "ahead_log_2030-01-01_000000.txt", records_over(now + 9 * 3600, now + 10 * 3600, 60, text),
          now);
    plant("current", "current_log.txt", records_over(now - 3000, now - 60, 60, text), now);
    json live = stats_json("");
    EXPECT_EQ(module_of(live, "ahead")["quota"]["rate_bytes_per_second"], 0);
    EXPECT_GT(module_of(live, "current")["quota"]["rate_bytes_per_second"].get<double>(), 10);
}

// The forecast and the library's passes, fed the same store at its
// limits, delete the same: the root purge's oldest directory (a time ahead
// of the clock first, one of the current second never) and the trim's
// oldest file (the first listed of identical times).
TEST_F(PlogStatsTest, TheForecastAndThePassesChooseAlikeOnOneStore) {
    make_dirs(root.path("/data/data/com.hmx.zuli.logsystem/shared_prefs"));
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "2"}}));
    const time_t now = time(nullptr);
    struct row {
        const char* what;
        std::vector<std::pair<const char*, time_t>> directories;  // idle modules, 600 KiB each
        const char* purged;
    } rows[] = {
        {"the oldest", {{"a", now - 3600}, {"b", now - 7200}, {"c", now - 60}}, "b"},
        {"a time ahead of the clock", {{"a", now - 7200}, {"b", now + 3600}, {"c", now - 60}}, "b"},
    };
    const std::string chunk(600 << 10, 'x');
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const auto& [module, when] : r.directories) {
            plant(module, std::string(module) + "_log.txt", record_at(TEN, chunk.size()), now - 86400);
            set_mtime(root.module_dir(module), when);
        }
        // The writer's module at its limit: two files of one time.
        for (const char* name : {"w_two.txt", "w_one.txt"}) {
            plant("w", name, record_at(TEN, 520 << 10), now - 86400);
            set_mtime_ns(root.module_dir("w") + "/" + name, now - 86400, 5);
        }
        set_mtime(root.module_dir("w"), now - 30);
        std::vector<std::string> listed = listing_order(root.module_dir("w"));
        json stats = stats_json("");
        const json& w = module_of(stats, "w");
        EXPECT_EQ(w["quota"]["trim_file"], listed.front()) << stats.dump(1);
        EXPECT_EQ(stats["root"]["purge_module"], r.purged) << stats.dump(1);
        // The library, one record later.
        ASSERT_GT(write_data("w", "w_new", "a record", 1), 0);
        EXPECT_FALSE(exists(root.module_dir(r.purged)));
        EXPECT_FALSE(exists(root.module_dir("w") + "/" + listed.front()));
        for (const char* module : {"a", "b", "c", "w"}) remove_tree(root.module_dir(module));
    }
}

#ifdef PLOG_HAS_BUNDLES
// A bundle read on another machine: the device's limits and the purge
// order of its module directories come from the manifest.
TEST_F(PlogStatsTest, ABundleForecastsWithItsDevicesLimitsAndDirectoryTimes) {
    make_dirs(root.path("/data/data/com.hmx.zuli.logsystem/shared_prefs"));
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "3"}}));
    // Noon of an earlier day, for the library's clock and plog's: the
    // forecast plays the store on for half an hour, and across a midnight
    // "appender" would start a new file (and its directory would change).
    const time_t now = (time(nullptr) / 86400 - 1) * 86400 + 12 * 3600;
    const std::string at_now = "env TZ=UTC KORVANE_TEST_NOW=" + std::to_string(now);
    const std::string record(10000, 'r');
    auto fill = [&](time_t when, const char* module, int records) {
        TestClock clock(when);
        for (int i = 0; i < records; ++i) {
            ASSERT_GT(write_data(module, (std::string(module) + "_log").c_str(), record.c_str(), 1), 0);
        }
    };
    // "appender" only appends: its directory is the oldest, its file new.
    fill(now, "appender", 50);
    fill(now - 3 * 3600, "mid", 90);
    fill(now - 2 * 3600, "late", 90);
    fill(now, "grower", 40);
    for (auto [module, hours] : {std::pair{"appender", 0}, {"mid", 3}, {"late", 2}, {"grower", 0}}) {
        for (const std::string& f : list_dir(root.module_dir(module))) {
            set_mtime(root.module_dir(module) + "/" + f, now - hours * 3600);
        }
    }
    for (auto [module, hours] : {std::pair{"appender", 5}, {"mid", 3}, {"late", 2}, {"grower", 1}}) {
        set_mtime(root.module_dir(module), now - hours * 3600);
    }
    const std::string bundle = root.path("/bundle.tar.gz");
    PlogOutcome exported = plog("export -o '" + bundle + "'");
    ASSERT_EQ(exported.status, 0) << exported.err;
    json live = stats_json("", at_now);
    ASSERT_TRUE(live["root"]["purge_module"].is_string()) << live.dump(1);
    EXPECT_EQ(live["root"]["purge_module"], "appender") << live.dump(1);

    // Read where the limits are the defaults.
    write_text(root.app_settings(), shared_prefs({}));
    json copy = stats_json("--root '" + bundle + "'");
    EXPECT_EQ(copy["limits_source"], "manifest");
    EXPECT_EQ(copy["limits"], live["limits"]);
    EXPECT_EQ(copy["limits"]["root_size"], 3u << 20);
    EXPECT_EQ(copy["root"]["share_of_limit"], live["root"]["share_of_limit"]);
    EXPECT_EQ(copy["root"]["purge_module"], "appender");
    EXPECT_EQ(copy["root"]["purge_order_known"], true);
    PlogOutcome text = plog("stats --root '" + bundle + "'");
    EXPECT_NE(text.out.find("root 3.0 MiB (the device's, from the manifest)"), std::string::npos) << text.out;
    PlogOutcome status = plog("status --json --root '" + bundle + "'");
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(json::parse(status.out)["limits"], live["limits"]);

    // A bundle of an earlier plog, whose manifest has no directory times:
    // the order is unknown, and said so rather than guessed.
    const std::string unpacked = root.path("/unpacked");
    make_dirs(unpacked);
    ASSERT_EQ(system(("tar -xzf '" + bundle + "' -C '" + unpacked + "'").c_str()), 0);
    json manifest = json::parse(read_text(unpacked + "/manifest.json"));
    manifest.erase("modules");
    write_text(unpacked + "/manifest.json", manifest.dump());
    const std::string earlier = root.path("/earlier.tar.gz");
    ASSERT_EQ(system(("cd '" + unpacked + "' && tar -czf '" + earlier + "' *").c_str()), 0);
    json old = stats_json("--root '" + earlier + "'");
    EXPECT_EQ(old["root"]["purge_order_known"], false);
    EXPECT_TRUE(old["root"]["purge_module"].is_null());
    PlogOutcome said = plog("stats --root '" + earlier + "'");
    EXPECT_NE(said.out.find("deleting a module this bundle cannot tell"), std::string::npos) << said.out;
}
#endif

}  // namespace
