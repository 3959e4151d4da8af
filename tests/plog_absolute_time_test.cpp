// Records placed in absolute time and on a device: the instant beside the
// wall-clock time where the zone is known (the library's own store read
// on this machine, --timezone, a bundle's manifest), null where it is not,
// --utc for showing and selecting, and the device from --device or the
// bundle.
#include <gtest/gtest.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/plog_json.h"
#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/tar_members.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

// Runs plog as a child process over one small two-record log file and checks how its times become
// points in absolute time. The fixture puts the same file in the library's own store and in a
// separate copy, so that a test picks a known or an unknown zone just by passing --root or leaving
// it out. Each run gets its zone through an env TZ= prefix, or inherits the one around it, and the
// tests then compare the JSON or the plain text it prints. The last test first exports the store
// to a bundle and reads that back under another zone.
const char FILE_NAME[] = "m_log_2024-05-01_120000.txt";
// A record with a header and one after it without.
const char BYTES[] = "\r\n2024-05-01 12:00:00\r\nV1\r\nfirst\r\nsecond\r\n";
// 2024-05-01 12:00:00 in Tokyo (UTC+9, no summer time).
constexpr int64_t TOKYO_NOON = 1714532400;

class PlogAbsoluteTimeTest : public PlogReadingTest {
  protected:
    void SetUp() override {
        // The planted file and its copy have the same name, bytes and modification time, so a
        // difference in output comes from where plog reads, not from what it reads.
        plant("m", FILE_NAME, BYTES, TOKYO_NOON);
        copy_ = root.path("/copy");
        make_dirs(copy_ + "/m");
        write_text(copy_ + "/m/" + FILE_NAME, BYTES);
        // Set after the write, which would itself move the modification time to now.
        set_mtime(copy_ + "/m/" + FILE_NAME, TOKYO_NOON);
    }

    // Runs show with TZ set for that command alone and parses one JSON object per output line. A
    // failed run is reported but still returns what was printed, because ASSERT macros need a void
    // function; callers therefore check the number of records themselves.
    std::vector<json> records(const std::string& arguments, const std::string& zone) {
        PlogOutcome run = plog("show --no-pager --json " + arguments, "env TZ=" + zone);
        EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
        return json_lines(run.out);
    }

    std::string copy_;
};

TEST_F(PlogAbsoluteTimeTest, JsonCarriesTheInstantWhereTheZoneIsKnown) {
    struct row {
        const char* name;
        bool copy;  // a store directory given by --root, else the library's own
        const char* arguments;
        const char* time;
        // Held as json so that one comparison serves for strings, numbers and null.
        json instant, instant_us, time_zone, device;
    };
    const json null;
    const int64_t us = TOKYO_NOON * 1000000;
    // Wall-clock noon is a different instant in each zone. Noon in New York (UTC-4) is 16:00 UTC,
    // 13 hours after Tokyo's noon at 03:00 UTC; noon in Kolkata (UTC+5:30) is 06:30 UTC, 3.5 hours
    // after it. Both records must show noon there, although the file's modification time would
    // read 23:00 of the day before in New York.
    const row rows[] = {
        {"own store, this machine's zone", false, "", "2024-05-01 12:00:00",
         "2024-05-01T12:00:00+09:00", us, "Asia/Tokyo", null},
        {"own store under --utc", false, "--utc --device D1", "2024-05-01 03:00:00",
         "2024-05-01T03:00:00Z", us, "UTC", "D1"},
        {"a copy: no zone known", true, "", "2024-05-01 12:00:00", null, null, null, null},
        {"a copy west of UTC", true, "--timezone America/New_York --device D2",
         "2024-05-01 12:00:00", "2024-05-01T12:00:00-04:00", us + 13 * 3600 * 1000000ll,
         "America/New_York", "D2"},
        {"a copy with a half-hour zone", true, "--timezone Asia/Kolkata", "2024-05-01 12:00:00",
         "2024-05-01T12:00:00+05:30", us + 3 * 3600 * 1000000ll + 1800 * 1000000ll,
         "Asia/Kolkata", null},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string where = r.copy ? "--root '" + copy_ + "' " : "";
        std::vector<json> got = records(where + r.arguments, "Asia/Tokyo");
        // Without this an empty result would pass, since the loop below would check nothing.
        ASSERT_EQ(got.size(), 2u);
        for (const json& record : got) {
            SCOPED_TRACE(record.dump());
            EXPECT_EQ(record["time"], r.time);
            EXPECT_EQ(record["instant"], r.instant);
            EXPECT_EQ(record["instant_us"], r.instant_us);
            EXPECT_EQ(record["time_zone"], r.time_zone);
            EXPECT_EQ(record["device"], r.device);
        }
    }
}

// Searches the raw output because nlohmann::json sorts its keys when it parses, which would hide
// the printed order. A key that is absent gives npos, the largest size_t, so the next comparison
// in the chain fails.
TEST_F(PlogAbsoluteTimeTest, KeysKeepTheirOrder) {
    PlogOutcome run = plog("show --no-pager --json", "env TZ=Asia/Tokyo");
    ASSERT_EQ(run.status, 0) << run.err;
    size_t text = run.out.find("\"text\":");
    size_t instant = run.out.find(",\"instant\":");
    size_t instant_us = run.out.find(",\"instant_us\":");
    size_t zone = run.out.find(",\"time_zone\":");
    size_t device = run.out.find(",\"device\":");
    ASSERT_NE(device, std::string::npos) << run.out;
    EXPECT_LT(text, instant);
    EXPECT_LT(instant, instant_us);
    EXPECT_LT(instant_us, zone);
    EXPECT_LT(zone, device);
}

TEST_F(PlogAbsoluteTimeTest, UtcShowsAndSelectsInUtc) {
    struct row {
        const char* arguments;
        int status;
        std::string out;  // short form; for status 2 a part of the message
    };
    const std::string line = std::string(" m ") + FILE_NAME + "  ";
    // "second" has no header: its time is inferred (~).
    const std::string inferred = "~" + line;
    // The third row tells the two readings of a bound apart: from 03:00:01 to 12:00:00 in UTC
    // excludes records at 03:00:00, while the same bounds read in Tokyo time would let noon in.
    // The fourth shows that --until includes its own second.
    const row rows[] = {
        {"--utc", 0, "2024-05-01 03:00:00" + line + "first\n2024-05-01 03:00:00" + inferred + "second\n"},
        {"--utc --since '2024-05-01 03:00:00'", 0,
         "2024-05-01 03:00:00" + line + "first\n2024-05-01 03:00:00" + inferred + "second\n"},
        {"--utc --since '2024-05-01 03:00:01' --until '2024-05-01 12:00:00'", 0, ""},
        {"--utc --until 2024-05-01T03:00:00Z", 0,
         "2024-05-01 03:00:00" + line + "first\n2024-05-01 03:00:00" + inferred + "second\n"},
        {"--utc --root COPY", 2, "--utc needs the zone"},
        {"--utc --root COPY --timezone Asia/Tokyo -n 1", 0, "2024-05-01 03:00:00" + inferred + "second\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        std::string arguments = r.arguments;
        size_t copy = arguments.find("COPY");
        // The rows name the copy by a placeholder, replaced here by its quoted path for the shell.
        if (copy != std::string::npos) arguments.replace(copy, 4, "'" + copy_ + "'");
        PlogOutcome run = plog("show --no-pager " + arguments, "env TZ=Asia/Tokyo");
        EXPECT_EQ(run.status, r.status) << run.err;
        if (r.status == 0) {
            EXPECT_EQ(run.out, r.out);
        } else {
            EXPECT_NE(run.err.find(r.out), std::string::npos) << run.err;
        }
    }
}

#if defined(PLOG_HAS_EXPORT) && defined(PLOG_HAS_BUNDLES)
TEST_F(PlogAbsoluteTimeTest, BundlesCarryTheirZoneAndDevice) {
    std::string bundle = root.path("/bundle.tar.gz");
    PlogOutcome exported =
        plog("export --device 'pixel 7' -o '" + bundle + "'", "env TZ=Asia/Tokyo");
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The manifest is the last member of the bundle.
    json manifest = json::parse(tar_members(read_text(bundle)).back().bytes);
    EXPECT_EQ(manifest["device"], "pixel 7");
    EXPECT_EQ(manifest["time_zone"], "Asia/Tokyo");

    // Read far from the device: the manifest's zone by itself.
    struct row {
        const char* arguments;
        json device;
    };
    // An explicit --device wins over the name in the manifest.
    const row rows[] = {{"", "pixel 7"}, {"--device other", "other"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        std::vector<json> got =
            records("--root '" + bundle + "' " + r.arguments, "America/Los_Angeles");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0]["instant"], "2024-05-01T12:00:00+09:00");
        EXPECT_EQ(got[1]["instant_us"], TOKYO_NOON * 1000000);
        EXPECT_EQ(got[0]["time_zone"], "Asia/Tokyo");
        EXPECT_EQ(got[1]["device"], r.device);
    }
    // Relative times are read in the bundle's zone too.
    PlogOutcome utc = plog("show --no-pager -o cat --utc --since '2024-05-01 03:00:00' --root '" +
                               bundle + "'",
                           "env TZ=America/Los_Angeles");
    EXPECT_EQ(utc.status, 0) << utc.err;
    EXPECT_EQ(utc.out, "first\nsecond\n");

    // Without --device: the serial number where it is set, else null.
    struct serial_row {
        const char* build_prop;
        json device;
    };
    const serial_row serials[] = {{"ro.serialno=SER42\n", "SER42"}, {nullptr, json()}};
    for (const serial_row& s : serials) {
        SCOPED_TRACE(s.build_prop ? s.build_prop : "no build.prop");
        if (s.build_prop) {
            make_dirs(root.build_prop().substr(0, root.build_prop().rfind('/')));
            write_text(root.build_prop(), s.build_prop);
        } else {
            // The row before left its file in the same root, so it has to go before the null case.
            remove_tree(root.build_prop());
        }
        PlogOutcome run = plog("export -o -");
        ASSERT_EQ(run.status, 0) << run.err;
        json written = json::parse(tar_members(run.out).back().bytes);
        // Checked first because operator[] on a json that is not const adds a missing key as null,
        // which would satisfy the row that expects null.
        ASSERT_TRUE(written.contains("device"));
        EXPECT_EQ(written["device"], s.device);
    }
}
#endif

}  // namespace
