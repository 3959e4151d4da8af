// plog's one time model: a record is selected by its time as shown (its
// header's, or for a record without one, the span from the time it is
// shown with to the next header's time in its file where that is not
// earlier, else to its file's modification time), whatever the file
// names, the modification times and the reader's own zone say.
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_json.h"
#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/tar_members.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

// Seconds on a wall clock, the fields read as UTC.
time_t wall_seconds(const std::string& text) {
    struct tm fields = {};
    EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &fields), nullptr) << text;
    return timegm(&fields);
}

std::string header(const std::string& time) { return "\r\n" + time + "\r\nV1\r\n"; }

// The device's zone in these stores: UTC+9, with no summer time.
constexpr int DEVICE_OFFSET = 9 * 3600;
const char DEVICE_ZONE[] = "Etc/GMT-9";
// The reader's own zone: far west of the device.
const char READER_ZONE[] = "Etc/GMT+10";

struct planted_file {
    std::string path;      // module/name
    std::string bytes;
    std::string modified;  // on the device's wall clock
};

struct store_row {
    const char* name;
    std::vector<planted_file> files;
    std::vector<std::string> texts;  // every record, as a full read shows them
};

const store_row STORES[] = {
    {"reader west of the device",
     {{"m/m_log_2024-05-01_120000.txt",
       header("2024-05-01 12:00:00") + "a\r\nb\r\n" + header("2024-05-01 12:30:00") + "c\r\nd\r\n",
       "2024-05-01 12:40:00"}},
     {"a", "b", "c", "d"}},
    // A clock set ahead, then back: a file named in the future holds the
    // newer records, and a header can be later than its file's last write.
    {"clock set back",
     {{"m/m_log_2024-05-02_120000.txt",
       header("2024-05-01 10:00:00") + "a1\r\n" + header("2024-05-01 10:02:00") + "a2\r\n",
       "2024-05-01 10:03:00"},
      {"m/m_log_2024-05-01_090000.txt",
       header("2024-05-01 09:00:00") + "b1\r\n" + header("2024-05-01 10:01:00") + "b2\r\n",
       "2024-05-01 10:01:30"},
      {"n/n_log_2024-05-01_150000.txt", header("2024-05-01 15:00:00") + "c1\r\nc2\r\n",
       "2024-05-01 11:00:00"}},
     {"b1", "a1", "b2", "a2", "c1", "c2"}},
    {"records without headers",
     {{"m/m_log_2024-05-01_080000.txt", header("2024-05-01 08:00:00") + "h1\r\nh2\r\nh3\r\n",
       "2024-05-01 11:59:00"},
      {"m/m_log_2024-05-01_070000.txt", "x1\r\nx2\r\n", "2024-05-01 09:00:00"}},
     {"x1", "x2", "h1", "h2", "h3"}},
    {"names without a stamp",
     {{"m/notes.txt", "u1\r\n" + header("2024-05-01 10:00:00") + "u2\r\n", "2024-05-01 10:30:00"},
      {"m/bare", "u3\r\n", "2024-05-01 10:10:00"}},
     {"u3", "u1", "u2"}},
    // Most records without a header, the modification time a day ahead;
    // and a file whose header times fall (a clock set back).
    {"headers bound the records between them",
     {{"m/m_log_2024-05-01_100000.txt",
       header("2024-05-01 10:00:00") + "a\r\nb\r\n" + header("2024-05-01 10:00:10") + "c\r\nd\r\n" +
           header("2024-05-01 10:00:20") + "e\r\nf\r\n",
       "2024-05-02 10:00:00"},
      {"n/n_log.txt", header("2024-05-01 10:00:20") + "x\r\ny\r\n" + header("2024-05-01 10:00:00") + "z\r\n",
       "2024-05-01 10:05:00"}},
     {"a", "b", "c", "d", "e", "f", "x", "y", "z"}},
};

struct window_row {
    const char* arguments;
    bool has_since, has_until;
    const char* since;
    const char* until;
};

const window_row WINDOWS[] = {
    {"--since '2024-05-01 10:00:30'", true, false, "2024-05-01 10:00:30", ""},
    {"--until '2024-05-01 10:01:30'", false, true, "", "2024-05-01 10:01:30"},
    {"--since '2024-05-01 09:30:00' --until '2024-05-01 10:05:00'", true, true,
     "2024-05-01 09:30:00", "2024-05-01 10:05:00"},
    {"--since '2024-05-01 11:00:00'", true, false, "2024-05-01 11:00:00", ""},
    {"--since '2024-05-01 12:10:00'", true, false, "2024-05-01 12:10:00", ""},
    {"--until '2024-05-01 08:30:00'", false, true, "", "2024-05-01 08:30:00"},
    {"--until '2024-05-01 10:00:00'", false, true, "", "2024-05-01 10:00:00"},
    {"--since 2024-05-02", true, false, "2024-05-02 00:00:00", ""},
    {"--since '2024-05-01 12:35:00'", true, false, "2024-05-01 12:35:00", ""},
    {"--since '2024-05-01 10:00:15'", true, false, "2024-05-01 10:00:15", ""},
};

class PlogTimeWindowTest : public PlogReadingTest {
  protected:
    // Plants `store` under its own root; returns the root.
    std::string plant_store(const store_row& store, size_t index) {
        std::string dir = root.path("/store" + std::to_string(index));
        for (const planted_file& file : store.files) {
            std::string path = dir + "/" + file.path;
            make_dirs(path.substr(0, path.rfind('/')));
            write_text(path, file.bytes);
            set_mtime(path, wall_seconds(file.modified) - DEVICE_OFFSET);
            modified_[file.path] = wall_seconds(file.modified);
        }
        return dir;
    }

    // Whether a record of a full read (`all` of them) belongs to the
    // window, by the rule.
    bool belongs(const json& record, const window_row& window, const std::vector<json>& all) {
        time_t earliest = wall_seconds(record["time"]);
        time_t latest = earliest;
        if (record["time_source"] != "header") {
            std::string path = record["module"].get<std::string>() + "/" +
                               record["file"].get<std::string>();
            // The next header of its file.
            const json* next = nullptr;
            for (const json& r : all) {
                if (r["module"] != record["module"] || r["file"] != record["file"] ||
                    r["time_source"] != "header" || r["offset"] <= record["offset"]) {
                    continue;
                }
                if (!next || r["offset"] < (*next)["offset"]) next = &r;
            }
            if (next && wall_seconds((*next)["time"]) >= earliest) {
                latest = wall_seconds((*next)["time"]);
            } else {
                latest = std::max(latest, modified_.at(path));
            }
        }
        return (!window.has_since || latest >= wall_seconds(window.since)) &&
               (!window.has_until || earliest <= wall_seconds(window.until));
    }

    std::map<std::string, time_t> modified_;
};

TEST_F(PlogTimeWindowTest, WindowsSelectAsAFullReadDoes) {
    const std::string zone = std::string("env TZ=") + READER_ZONE;
    for (size_t i = 0; i < std::size(STORES); ++i) {
        const store_row& store = STORES[i];
        SCOPED_TRACE(store.name);
        std::string dir = plant_store(store, i);
        std::string common = "--root '" + dir + "' --timezone " + DEVICE_ZONE + " --json ";
        PlogOutcome full = plog("show " + common, zone);
        ASSERT_EQ(full.status, 0) << full.err;
        std::vector<json> records = json_lines(full.out);
        std::vector<std::string> texts;
        for (const json& r : records) texts.push_back(r["text"]);
        EXPECT_EQ(texts, store.texts) << "in time order across files";

        for (const window_row& window : WINDOWS) {
            SCOPED_TRACE(window.arguments);
            PlogOutcome shown = plog("show " + common + window.arguments, zone);
            ASSERT_EQ(shown.status, 0) << shown.err;
            std::string expected;
            std::set<std::string> files;
            for (const json& r : records) {
                if (!belongs(r, window, records)) continue;
                expected += r.dump() + "\n";
                files.insert(r["module"].get<std::string>() + "/" + r["file"].get<std::string>());
            }
            std::vector<json> got = json_lines(shown.out);
            std::string got_text;
            for (const json& r : got) got_text += r.dump() + "\n";
            EXPECT_EQ(got_text, expected);
#ifdef PLOG_HAS_EXPORT
            // export takes every file that holds a selected record.
            PlogOutcome exported = plog("export --root '" + dir + "' --timezone " + DEVICE_ZONE +
                                        " -o - " + window.arguments,
                                    zone);
            ASSERT_EQ(exported.status, 0) << exported.err;
            std::set<std::string> archived;
            for (const auto& [name, entry] : read_tar_gz(exported.out)) {
                if (name != "manifest.json") archived.insert(name);
            }
            EXPECT_EQ(archived, files);
#endif
        }
    }
}

// Explicit cases of the rule, each of which a reader that prunes by name,
// by modification time or by the header before a record gets wrong.
TEST_F(PlogTimeWindowTest, NamesModificationTimesAndZonesLeaveNothingOut) {
    for (size_t i = 0; i < std::size(STORES); ++i) plant_store(STORES[i], i);
    struct row {
        size_t store;
        const char* arguments;
        std::vector<std::string> texts;
    };
    const row rows[] = {
        // The newer records in a file named in the future are reached.
        {1, "--until '2024-05-01 11:00:00'", {"b1", "a1", "b2", "a2"}},
        // A header later than its file's last write.
        {1, "--since '2024-05-01 14:00:00'", {"c1", "c2"}},
        // Records appended without a header to a file started earlier.
        {2, "--since '2024-05-01 11:00:00'", {"h2", "h3"}},
        // Read west of the device: its modification time is no earlier
        // than the records' wall clock.
        {0, "--since '2024-05-01 12:10:00'", {"b", "c", "d"}},
        // A record without a header lies before the next header of its
        // file, however far its modification time lies ahead.
        {0, "--since '2024-05-01 12:35:00'", {"d"}},
        {4, "--since '2024-05-01 10:00:15'", {"d", "e", "f", "x", "y"}},
        {4, "--since '2024-05-01 10:00:21'", {"f", "y"}},
        {4, "--since '2024-05-01 10:06:00'", {"f"}},
        {4, "--since 2024-05-03", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome shown = plog("show --json --timezone " + std::string(DEVICE_ZONE) + " --root '" +
                                 root.path("/store" + std::to_string(r.store)) + "' " + r.arguments,
                             std::string("env TZ=") + READER_ZONE);
        ASSERT_EQ(shown.status, 0) << shown.err;
        std::vector<std::string> texts;
        for (const json& record : json_lines(shown.out)) texts.push_back(record["text"]);
        EXPECT_EQ(texts, r.texts);
    }

    // The times of records without headers say where they come from.
    PlogOutcome shown = plog("show --json --timezone " + std::string(DEVICE_ZONE) + " --root '" +
                         root.path("/store3") + "'");
    std::vector<json> records = json_lines(shown.out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["time_source"], "modified");  // bare: no stamp, no header
    EXPECT_EQ(records[0]["time"], "2024-05-01 10:10:00");
    EXPECT_EQ(records[1]["time_source"], "modified");  // notes.txt, before its header
    EXPECT_EQ(records[2]["time_source"], "header");
    EXPECT_EQ(records[2]["time"], "2024-05-01 10:00:00");
}

// The README's first example: --since -2h finds a record appended a
// minute ago, without a header, to a file whose header is older.
TEST_F(PlogTimeWindowTest, RelativeSinceFindsRecentRecordsWithoutHeaders) {
    time_t now = time(nullptr);
    time_t started = now - 3 * 3600;
    struct tm fields;
    ASSERT_NE(localtime_r(&started, &fields), nullptr);
    char stamp[32], text[32];
    strftime(stamp, sizeof stamp, "%F_%H%M%S", &fields);
    strftime(text, sizeof text, "%F %H:%M:%S", &fields);
    plant("power", std::string("power_battery_") + stamp + ".txt",
          header(text) + "old\r\njust now\r\n", now - 60);
    PlogOutcome shown = plog("show --since -2h");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("  just now\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("  old\n"), std::string::npos) << shown.out;
}

TEST_F(PlogTimeWindowTest, ExportManifestSaysHowToReadItsTimes) {
#ifndef PLOG_HAS_EXPORT
    GTEST_SKIP() << "this build of plog has no export (libarchive not found)";
#endif
    plant_store(STORES[0], 0);
    PlogOutcome exported = plog("export --timezone " + std::string(DEVICE_ZONE) + " --root '" +
                            root.path("/store0") + "' -o -");
    ASSERT_EQ(exported.status, 0) << exported.err;
    json manifest = json::parse(read_tar_gz(exported.out)["manifest.json"].bytes, nullptr, false);
    ASSERT_FALSE(manifest.is_discarded());
    EXPECT_EQ(manifest["time_zone"], DEVICE_ZONE);
    EXPECT_EQ(manifest["utc_offset"], "+09:00");
    EXPECT_EQ(manifest["files"][0]["modified"], "2024-05-01 12:40:00");

    PlogOutcome unknown = plog("show --timezone No/Such_Zone");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown time zone"), std::string::npos) << unknown.err;
}

}  // namespace
