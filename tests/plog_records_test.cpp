// The record parser and the time rules of plog's reading side, as plain
// functions of their inputs.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader/record_order.h"
#include "reader/record_parse.h"
#include "reader/record_time.h"
#include "store/record_format.h"

using namespace plog;

namespace {

// Checks the record parser, the writer's formats and the time conversions as functions of their
// inputs, with no store and no process. A whole text is parsed by calling the parser again and
// again and taking each record's length off the front, until nothing is left. The tests that
// deliver the same bytes in pieces must arrive at the records of the whole, whatever the split.
// The format test closes the circle by parsing what the writer's own functions produce.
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
    // The true says that no more bytes will come, so a rest without its CR LF is returned as a cut
    // record and not held back.
    while (parse_record(rest, true, &r)) {
        // Copied into strings, because the next call fills r anew.
        records.push_back({std::string(r.text), std::string(r.time), std::string(r.version), r.cut});
        total += r.length;
        rest.remove_prefix(r.length);
    }
    EXPECT_EQ(total, data.size()) << "every byte belongs to one record";
    return records;
}

// An empty line, a time line and a version line, each closed by CR LF. As a char array it cannot
// be added to a literal, so the rows turn it into a std::string first.
const char HEADER[] = "\r\n2024-05-01 10:00:00\r\nPEMU 1.2\r\n";

TEST(RecordParse, ReadsWholeFiles) {
    struct row {
        const char* name;
        std::string data;
        std::vector<parsed> records;
    };
    // A text ends at CR LF, so in "a\nb\rc\r\r\n" the first of the last two CRs belongs to the
    // text. In the malformed row the CR LF after 2024-0 opens the next header, which leaves
    // "2024-0" without an end of its own, hence cut. A block that fails as a header, by month 13
    // or by a version of 92 characters, falls apart into plain records, the first of them empty.
    // In the last row no version line follows the time, so it is a text.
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
        // A writer killed inside its text: the next record's header is not
        // swallowed as the end of the cut one, with or without a header.
        {"cut, then a header", std::string(HEADER) + "cut sh" + HEADER + "next\r\n",
         {{"cut sh", "2024-05-01 10:00:00", "PEMU 1.2", true},
          {"next", "2024-05-01 10:00:00", "PEMU 1.2", false}}},
        {"cut without header, then a header", "cut sh" + std::string(HEADER) + "next\r\nlast\r\n",
         {{"cut sh", "", "", true}, {"next", "2024-05-01 10:00:00", "PEMU 1.2", false},
          {"last", "", "", false}}},
        {"a time as the next record's text", "one\r\n2024-05-01 10:00:00\r\n",
         {{"one", "", "", false}, {"2024-05-01 10:00:00", "", "", false}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<parsed> got = parse_all(r.data);
        // Fatal, since the loop below indexes both lists by the same number.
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
    // "two\r" ends in a CR before its CR LF, so some splits fall between bytes that look like a
    // terminator but are not yet one.
    const std::string data = std::string(HEADER) + "one\r\ntwo\r\r\n" + HEADER + "three\r\n";
    // Both ends are included: nothing has arrived at 0, and everything has at data.size().
    for (size_t split = 0; split <= data.size(); ++split) {
        SCOPED_TRACE(split);
        std::string available = data.substr(0, split);
        std::vector<std::string> texts;
        size_t used = 0;
        record_view r;
        while (parse_record(std::string_view(available).substr(used), false, &r)) {
            // With more bytes to come, an unfinished record has to wait, so none may be reported
            // as cut here.
            ASSERT_FALSE(r.cut);
            texts.emplace_back(r.text);
            used += r.length;
        }
        // used is kept, so parsing goes on behind the records already taken. One returned too
        // early would leave a wrong text in the list.
        available = data;
        while (parse_record(std::string_view(available).substr(used), false, &r)) {
            texts.emplace_back(r.text);
            used += r.length;
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"one", "two\r", "three"}));
    }
}

// Every way a file can arrive in pieces gives the records of the whole,
// also when the search for a record's end goes on from where it stopped.
TEST(RecordParse, GoesOnWhereTheSearchStopped) {
    // "three" has no CR LF of its own and is ended by the header behind it, which must be
    // recognised even when it arrives byte by byte.
    const std::string data = "one\r\n" + std::string(HEADER) + "two\rx\r\r\n" +
                             std::string(HEADER) + "three" + HEADER + "four\r\n";
    const std::vector<std::string> expected = {"one", "two\rx\r", "three", "four"};
    // Step 1 brings single bytes; the last step brings the whole data at once.
    for (size_t step = 1; step <= data.size(); ++step) {
        SCOPED_TRACE(step);
        std::vector<std::string> texts;
        // Bytes before used are parsed and bytes before available have arrived. scanned lets
        // parse_record go on within the current record instead of searching it from its start.
        size_t used = 0, scanned = 0, available = 0;
        record_view r;
        while (used < data.size()) {
            bool at_end = available == data.size();
            if (parse_record(std::string_view(data).substr(used, available - used),
                             at_end ? data_end::file_end : data_end::more_follows, &r, &scanned)) {
                texts.emplace_back(r.text);
                used += r.length;
                // The progress belongs to the record just taken; the next one is searched from its
                // beginning.
                scanned = 0;
            } else {
                // At the end of the file the remaining bytes must form a record. Without this
                // check the loop would not end, as available can grow no further.
                ASSERT_FALSE(at_end);
                available = std::min(data.size(), available + step);
            }
        }
        EXPECT_EQ(texts, expected);
    }
}

// What the writer's own formatter lays down (header block, text, closing
// CR LF, new file names) reads back as it was written.
TEST(RecordFormat, WriterOutputReadsBack) {
    const time_t now = 1714564800 + 3723;  // any instant; read back on the local calendar
    struct tm fields;
    // The expected time is built on the local calendar as well, so the test holds in whatever zone
    // the machine is set to.
    ASSERT_NE(localtime_r(&now, &fields), nullptr);
    char expected_time[32];
    ASSERT_GT(strftime(expected_time, sizeof expected_time, "%F %H:%M:%S", &fields), 0u);

    char header[korvane::HEADER_BLOCK_CAPACITY];
    // The longest version the writer's limit names has to survive the way back, beside a usual one
    // and an empty one.
    const std::string version(korvane::HEADER_VERSION_MAX, 'v');
    for (const std::string& v : {std::string("PEMU 1.2"), std::string(), version}) {
        SCOPED_TRACE(v);
        size_t length = korvane::format_header_block(header, sizeof header, now, v.c_str());
        ASSERT_GT(length, 0u);
        std::string file = std::string(header, length) + "text\nmore" +
                           korvane::RECORD_TERMINATOR + "plain" + korvane::RECORD_TERMINATOR;
        std::vector<parsed> records = parse_all(file);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].text, "text\nmore");
        EXPECT_EQ(records[0].time, expected_time);
        EXPECT_EQ(records[0].version, v);
        EXPECT_EQ(records[1].text, "plain");
        // The parser reports only what stands in the record itself; it does not hand on the time
        // of the header before.
        EXPECT_EQ(records[1].time, "");
    }

    char name[128];
    local_seconds stamp;
    for (const char* prefix : {"power_battery", ""}) {
        SCOPED_TRACE(prefix);
        ASSERT_TRUE(korvane::format_new_record_name(name, sizeof name, prefix, now));
        ASSERT_TRUE(read_name_stamp(name, &stamp)) << name;
        EXPECT_EQ(format_local_seconds(stamp), expected_time);
        EXPECT_EQ(stamp, to_local_seconds(now));
        // The suffix length counts the underscore between prefix and stamp. A name without a
        // prefix begins with the stamp, so it is one shorter.
        EXPECT_EQ(strlen(name), strlen(prefix) + (*prefix ? korvane::NEW_NAME_SUFFIX_LENGTH
                                                           : korvane::NEW_NAME_SUFFIX_LENGTH - 1));
    }
}

TEST(RecordTime, ReadsTimesStampsAndArguments) {
    local_seconds t;
    ASSERT_TRUE(read_time_text("1970-01-02 00:00:01", &t));
    // local_seconds counts calendar seconds from the start of 1970 without regard to a zone: one
    // day and one second is 86400 + 1.
    EXPECT_EQ(t, 86401);
    EXPECT_EQ(format_local_seconds(t), "1970-01-02 00:00:01");
    // 2024 is a leap year, so 29 February has to be accepted and come back unchanged.
    ASSERT_TRUE(read_time_text("2024-02-29 23:59:59", &t));
    EXPECT_EQ(format_local_seconds(t), "2024-02-29 23:59:59");

    struct stamp_row {
        const char* name;
        bool stamped;
        const char* time;
    };
    // A stamp must stand at the start of the name or behind an underscore, so the one after x does
    // not count. Its time needs six digits, which 1020 and 10203x do not have.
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
        // t is looked at only after a true result; otherwise it may still hold the time of an
        // earlier row.
        if (r.stamped) {
            EXPECT_EQ(format_local_seconds(t), r.time);
        }
    }
}

// The dating of a record without a header: up to the next header's time
// in its file where the writer's clock went forward, else up to the
// file's modification time.
TEST(RecordOrder, BoundsARecordWithoutAHeader) {
    struct row {
        local_seconds earliest;
        bool has_next;
        local_seconds next;
        local_seconds modified;
        local_seconds latest;
    };
    const row rows[] = {
        {100, true, 110, 5000, 110},   // the next header bounds it
        {100, true, 100, 5000, 100},   // in the same second
        {100, true, 99, 5000, 5000},   // the clock went back: the modification time
        {100, false, 0, 5000, 5000},   // no header after it
        {100, false, 0, 50, 100},      // never before its own time
        {100, true, 99, 50, 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.earliest << " " << r.has_next << " " << r.next << " "
                                        << r.modified);
        EXPECT_EQ(latest_written(r.earliest, r.has_next, r.next, r.modified), r.latest);
    }
}

// The merged order: time, then the file's place, then the offset.
TEST(RecordOrder, MergesByTimeThenFileThenOffset) {
    struct row {
        merge_key a, b;
        bool before;
    };
    const row rows[] = {
        {{10, 5, 900}, {11, 0, 0}, true},
        {{11, 0, 0}, {10, 5, 900}, false},
        {{10, 1, 900}, {10, 2, 0}, true},    // one second: the file's place
        {{10, 2, 0}, {10, 1, 900}, false},
        {{10, 1, 5}, {10, 1, 6}, true},      // one file: the order written
        {{10, 1, 6}, {10, 1, 5}, false},
        {{10, 1, 5}, {10, 1, 5}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a.time << "/" << r.a.file_order << "/" << r.a.offset
                                        << " vs " << r.b.time << "/" << r.b.file_order << "/"
                                        << r.b.offset);
        EXPECT_EQ(merges_before(r.a, r.b), r.before);
    }
    EXPECT_TRUE(may_lie_in_window(100, 110, true, 105, false, 0));
    EXPECT_FALSE(may_lie_in_window(100, 104, true, 105, false, 0));
    EXPECT_FALSE(may_lie_in_window(100, 110, false, 0, true, 99));
    EXPECT_TRUE(may_lie_in_window(100, 110, true, 110, true, 100));
}

}  // namespace
