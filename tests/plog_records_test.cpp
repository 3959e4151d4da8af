// The record parser and the time rules of plog's reading side, as plain
// functions of their inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_parse.h"
#include "record_time.h"

using namespace plog;

namespace {

struct parsed {
    std::string text;
    std::string time;  // empty: no header
    std::string version;
    bool cut;
};

// Every record of `data` read as a whole file.
std::vector<parsed> parse_all(const std::string& data) {
    std::vector<parsed> records;
    std::string_view rest(data);
    record_view r;
    size_t total = 0;
    while (parse_record(rest, true, &r)) {
        records.push_back({std::string(r.text), std::string(r.time), std::string(r.version), r.cut});
        total += r.length;
        rest.remove_prefix(r.length);
    }
    EXPECT_EQ(total, data.size()) << "every byte belongs to one record";
    return records;
}

const char HEADER[] = "\r\n2024-05-01 10:00:00\r\nPEMU 1.2\r\n";

TEST(RecordParse, ReadsWholeFiles) {
    struct row {
        const char* name;
        std::string data;
        std::vector<parsed> records;
    };
    const row rows[] = {
        {"empty file", "", {}},
        {"one plain record", "hello\r\n", {{"hello", "", "", false}}},
        {"header", std::string(HEADER) + "text\r\n", {{"text", "2024-05-01 10:00:00", "PEMU 1.2", false}}},
        {"empty version", "\r\n2024-05-01 10:00:00\r\n\r\ntext\r\n",
         {{"text", "2024-05-01 10:00:00", "", false}}},
        {"bare LF and CR inside", "a\nb\rc\r\r\n", {{"a\nb\rc\r", "", "", false}}},
        {"header then none", std::string(HEADER) + "one\r\ntwo\r\n",
         {{"one", "2024-05-01 10:00:00", "PEMU 1.2", false}, {"two", "", "", false}}},
        {"cut at the end", "one\r\ntw", {{"one", "", "", false}, {"tw", "", "", true}}},
        {"cut after CR", "one\r", {{"one\r", "", "", true}}},
        {"cut inside a header", "one\r\n\r\n2024-05", {{"one", "", "", false}, {"2024-05", "", "", true}}},
        {"cut after the header", std::string(HEADER) + "par",
         {{"par", "2024-05-01 10:00:00", "PEMU 1.2", true}}},
        {"starts mid-record", "0:00\r\nPEMU\r\ntail\r\nnext\r\n",
         {{"0:00", "", "", false}, {"PEMU", "", "", false}, {"tail", "", "", false},
          {"next", "", "", false}}},
        // A header block cut by a crash, then the next writer's record,
        // whose header is not taken for the end of the cut one.
        {"malformed time line", "\r\n2024-0\r\n2024-05-01 10:00:00\r\nv\r\nx\r\n",
         {{"", "", "", false}, {"2024-0", "", "", true}, {"x", "2024-05-01 10:00:00", "v", false}}},
        {"time out of range", "\r\n2024-13-01 10:00:00\r\nv\r\nx\r\n",
         {{"", "", "", false}, {"2024-13-01 10:00:00", "", "", false}, {"v", "", "", false},
          {"x", "", "", false}}},
        {"version too long", "\r\n2024-05-01 10:00:00\r\n" + std::string(92, 'v') + "\r\nx\r\n",
         {{"", "", "", false}, {"2024-05-01 10:00:00", "", "", false},
          {std::string(92, 'v'), "", "", false}, {"x", "", "", false}}},
        {"non-ASCII and invalid UTF-8", "caf\xc3\xa9 \xff\r\n", {{"caf\xc3\xa9 \xff", "", "", false}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<parsed> got = parse_all(r.data);
        ASSERT_EQ(got.size(), r.records.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].text, r.records[i].text);
            EXPECT_EQ(got[i].time, r.records[i].time);
            EXPECT_EQ(got[i].version, r.records[i].version);
            EXPECT_EQ(got[i].cut, r.records[i].cut);
        }
    }
}

// A file still being written: what may go on waits, and every split of
// the bytes gives the records of the whole.
TEST(RecordParse, WaitsForMoreWhileNotAtTheEnd) {
    const std::string data = std::string(HEADER) + "one\r\ntwo\r\r\n" + HEADER + "three\r\n";
    for (size_t split = 0; split <= data.size(); ++split) {
        SCOPED_TRACE(split);
        std::string available = data.substr(0, split);
        std::vector<std::string> texts;
        size_t used = 0;
        record_view r;
        while (parse_record(std::string_view(available).substr(used), false, &r)) {
            ASSERT_FALSE(r.cut);
            texts.emplace_back(r.text);
            used += r.length;
        }
        available = data;
        while (parse_record(std::string_view(available).substr(used), false, &r)) {
            texts.emplace_back(r.text);
            used += r.length;
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"one", "two\r", "three"}));
    }
}

TEST(RecordTime, ReadsTimesStampsAndArguments) {
    local_seconds t;
    ASSERT_TRUE(read_time_text("1970-01-02 00:00:01", &t));
    EXPECT_EQ(t, 86401);
    EXPECT_EQ(format_local_seconds(t), "1970-01-02 00:00:01");
    ASSERT_TRUE(read_time_text("2024-02-29 23:59:59", &t));
    EXPECT_EQ(format_local_seconds(t), "2024-02-29 23:59:59");

    struct stamp_row {
        const char* name;
        bool stamped;
        const char* time;
    };
    const stamp_row stamps[] = {
        {"power_battery_2024-05-01_102030.txt", true, "2024-05-01 10:20:30"},
        {"2024-05-01_102030.txt", true, "2024-05-01 10:20:30"},
        {"power_battery", false, ""},
        {"x2024-05-01_102030.txt", false, ""},
        {"power_2024-05-01_1020.txt", false, ""},
        {"power_2024-05-01_10203x.txt", false, ""},
    };
    for (const stamp_row& r : stamps) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_name_stamp(r.name, &t), r.stamped);
        if (r.stamped) {
            EXPECT_EQ(format_local_seconds(t), r.time);
        }
    }

    const local_seconds now = 1000000;
    struct argument_row {
        const char* text;
        bool ok;
        local_seconds value;
    };
    const argument_row arguments[] = {
        {"-30s", true, now - 30}, {"-10m", true, now - 600}, {"-2h", true, now - 7200},
        {"-1d", true, now - 86400}, {"1970-01-02", true, 86400},
        {"1970-01-02 00:00:05", true, 86405}, {"-5", false, 0}, {"-5x", false, 0},
        {"--5s", false, 0}, {"yesterday", false, 0}, {"1970-01-02 00:00", false, 0},
        {"-99999999999999999999d", false, 0},
    };
    for (const argument_row& r : arguments) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(read_time_argument(r.text, now, &t), r.ok);
        if (r.ok) {
            EXPECT_EQ(t, r.value);
        }
    }
}

}  // namespace
