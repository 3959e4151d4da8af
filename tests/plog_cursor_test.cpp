// Cursors as text: written and read back, refused when malformed, ordered
// as show prints records, and checked against the file they name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "reader/cursor.h"
#include "support/test_root.h"

using namespace plog;

namespace {

TEST(Cursor, ReadsBackWhatItWrites) {
    const cursor rows[] = {
        {"power", "power_battery_2026-03-01_101112.txt", 0, 57, 0x9c1f00aa12345678ull, 1772360000,
         time_source::header, {}},
        {"net", "net_wifi.txt", 1048575, 1, 0, -5, time_source::file_name, {true, 12, false, 0}},
        {"a;b=c", "x%y z\xff\n.txt", 42, 300, UINT64_MAX, 0, time_source::earlier_header,
         {true, UINT64_MAX, true, -1}},  // bytes that need encoding
        {"m", "f", UINT64_MAX - 1, UINT64_MAX, 1, INT64_MAX, time_source::arrival,
         {true, 1, true, 1767225600123456789}},
    };
    for (const cursor& c : rows) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        std::string text;
        format_cursor(c, &text);
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789.;=%_-"),
                  std::string::npos)
            << text;
        cursor back;
        ASSERT_TRUE(parse_cursor(text, &back)) << text;
        EXPECT_EQ(back.module, c.module);
        EXPECT_EQ(back.file, c.file);
        EXPECT_EQ(back.offset, c.offset);
        EXPECT_EQ(back.length, c.length);
        EXPECT_EQ(back.hash, c.hash);
        EXPECT_EQ(back.time, c.time);
        EXPECT_EQ(back.source, c.source);
        EXPECT_EQ(back.identity.known, c.identity.known);
        EXPECT_EQ(back.identity.inode, c.identity.inode);
        EXPECT_EQ(back.identity.has_birth, c.identity.has_birth);
        EXPECT_EQ(back.identity.birth_ns, c.identity.birth_ns);
        EXPECT_FALSE(back.cut);
        EXPECT_FALSE(back.has_prefix);
    }
}

// A record shown cut (c=1) and a copy's prefix hash (p) read back; a
// cursor without them is the earlier form.
TEST(Cursor, ReadsBackTheCutMarkAndThePrefixHash) {
    struct row {
        bool cut;
        bool has_prefix;
        uint64_t prefix;
        const char* part;  // in the text
    };
    const row rows[] = {
        {true, false, 0, ";s=0;c=1;i=7"},
        {false, true, 0xabcdef0123456789ull, ";i=7;p=abcdef0123456789"},
        {true, true, 0, ";c=1;i=7;p=0"},
        {false, false, 0, ";s=0;i=7"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.part);
        cursor c{"m", "f.txt", 10, 20, 0x1234, 5, time_source::header, {true, 7, false, 0}};
        c.cut = r.cut;
        c.has_prefix = r.has_prefix;
        c.prefix_hash = r.prefix;
        std::string text;
        format_cursor(c, &text);
        EXPECT_NE(text.find(r.part), std::string::npos) << text;
        cursor back;
        ASSERT_TRUE(parse_cursor(text, &back)) << text;
        EXPECT_EQ(back.cut, r.cut);
        EXPECT_EQ(back.has_prefix, r.has_prefix);
        EXPECT_EQ(back.prefix_hash, r.prefix);
    }
    cursor bad;
    EXPECT_FALSE(parse_cursor("plog1;m=a;f=b;o=1;n=2;h=3;t=4;s=0;c=0", &bad));
    EXPECT_FALSE(parse_cursor("plog1;m=a;f=b;o=1;n=2;h=3;t=4;s=0;c=1;c=1", &bad));
    EXPECT_FALSE(parse_cursor("plog1;m=a;f=b;o=1;n=2;h=3;t=4;s=0;p=xyz", &bad));
}

// The place part exactly as printf's digits write it: no leading zeros,
// a sign only on negative times, lower-case hex.
TEST(Cursor, WritesPlacesAsPlainDigits) {
    struct row {
        uint64_t offset, length, hash;
        local_seconds time;
        time_source source;
    };
    const row rows[] = {
        {0, 1, 0, 0, time_source::header},
        {9, 10, 0xf, -1, time_source::earlier_header},
        {99, 100, 0x10, 1772360000, time_source::file_name},
        {100, 999, 0x0fffffffffffffffull, -86399, time_source::modified},
        {1048575, 4096, 0x00000000deadbeefull, INT64_MAX, time_source::arrival},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, INT64_MIN, time_source::header},
        {10000000000000000000ull, 12345678901234567890ull, 0x8000000000000000ull, -1000000000000,
         time_source::header},
    };
    for (const row& r : rows) {
        char expected[160];
        snprintf(expected, sizeof expected, ";o=%llu;n=%llu;h=%llx;t=%lld;s=%u",
                 static_cast<unsigned long long>(r.offset), static_cast<unsigned long long>(r.length),
                 static_cast<unsigned long long>(r.hash), static_cast<long long>(r.time),
                 static_cast<unsigned>(r.source));
        SCOPED_TRACE(expected);
        char written[CURSOR_PLACE_MAX];
        char* end = write_cursor_place(written, r.offset, r.length, r.hash, r.time, r.source);
        EXPECT_EQ(std::string(written, static_cast<size_t>(end - written)), expected);
        std::string appended = "before";
        append_cursor_place(r.offset, r.length, r.hash, r.time, r.source, false, &appended);
        EXPECT_EQ(appended, std::string("before") + expected);
    }
}

TEST(Cursor, RefusesWhatIsNoCursor) {
    // Most rows spoil one thing in plog1;m=a;f=b;o=1;n=2;h=3;t=4;s=0, so that a wrongly accepted
    // row points at one missing check. The offset of twenty nines is above UINT64_MAX and must be
    // refused, not wrapped.
    const char* rows[] = {
        "",
        "plog1",
        "plog2;m=a;f=b;o=1;n=2;h=3;t=4;s=0",
        "plog1;m=a;f=b;o=1;n=2;h=3;t=4",           // a field missing
        "plog1;m=a;f=b;o=1;n=2;h=3;t=4;t=4;s=0",   // a field twice
        "plog1;m=a;f=b;o=1;n=0;h=3;t=4;s=0",       // an empty record
        "plog1;m=;f=b;o=1;n=2;h=3;t=4;s=0",
        "plog1;m=a/b;f=b;o=1;n=2;h=3;t=4;s=0",     // a byte that is always encoded
        "plog1;m=a;f=%2;o=1;n=2;h=3;t=4;s=0",
        "plog1;m=a;f=%zz;o=1;n=2;h=3;t=4;s=0",
        "plog1;m=a;f=b;o=-1;n=2;h=3;t=4;s=0",
        "plog1;m=a;f=b;o=1x;n=2;h=3;t=4;s=0",
        "plog1;m=a;f=b;o=1;n=2;h=g;t=4;s=0",
        "plog1;m=a;f=b;o=99999999999999999999;n=2;h=3;t=4;s=0",
        "plog1;x=a;m=a;f=b;o=1;n=2;h=3;t=4;s=0",
        "plog1;m=a;f=b;o=1;n=2;h=3;t=4;s=9",       // no such source
        "plog1;m=a;f=b;o=1;n=2;h=3;t=4;s=0;",
        "plog1;m=a;f=b;b=5;o=1;n=2;h=3;t=4;s=0",   // a birth time without its inode
        "plog1;m=a;f=b;i=x;o=1;n=2;h=3;t=4;s=0",
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        cursor c;
        EXPECT_FALSE(parse_cursor(text, &c));
    }
}

TEST(Cursor, OrdersAsShowPrints) {
    // Only the start of a record counts within its own file: offset 101 comes after this cursor
    // although it lies inside its bytes 100 to 109.
    const cursor at{"net", "net_b.txt", 100, 10, 0, 1000, time_source::header, {}};
    struct row {
        const char* module;
        const char* file;
        uint64_t offset;
        local_seconds time;
        bool after;
    };
    // Each key decides only when those before it tie. At time 1000, power/a.txt comes after
    // net/net_b.txt because of its module, though its file name sorts first, and offset 500 in
    // net_a.txt does not help it past net_b.txt.
    const row rows[] = {
        {"net", "net_b.txt", 101, 0, true},     // its own file: by offset, whatever the time
        {"net", "net_b.txt", 100, 2000, false},
        {"net", "net_b.txt", 99, 2000, false},
        {"alpha", "x.txt", 0, 1001, true},      // other files: by time first
        {"zulu", "x.txt", 0, 999, false},
        {"alpha", "x.txt", 0, 1000, false},     // then module
        {"power", "a.txt", 0, 1000, true},
        {"net", "net_a.txt", 500, 1000, false}, // then file
        {"net", "net_c.txt", 0, 1000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.module) + "/" + r.file + " " + std::to_string(r.offset));
        EXPECT_EQ(comes_after(at, r.module, r.file, r.offset, r.time), r.after);
    }
}

TEST(Cursor, TellsARewrittenFileApart) {
    korvane_test::TestRoot root;
    std::string path = root.path("/records.txt");
    std::string first = "first record\r\n", second(600, 'x');
    second += "\r\n";
    korvane_test::write_text(path, first + second);
    // Length and hash include the closing \r\n: 14 bytes at offset 0 here, then 602 bytes at
    // offset 14. The identity stays empty, so the record's bytes must decide.
    cursor short_one{"m", "records.txt", 0, first.size(), record_hash(first), 0, time_source::header, {}};
    cursor long_one{"m", "records.txt", first.size(), second.size(), record_hash(second), 0,
                    time_source::header, {}};
    // The path is opened anew on each call, so the check sees what the latest write_text left
    // there.
    auto holds = [&](const cursor& c) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool result = file_holds_cursor(fd, c);
        close(fd);
        return result;
    };
    EXPECT_TRUE(holds(short_one));
    EXPECT_TRUE(holds(long_one));
    // Grown at the end: still the same file.
    korvane_test::write_text(path, first + second + "more\r\n");
    EXPECT_TRUE(holds(long_one));
    // Rewritten: other bytes in a record's place, or a file now too short.
    korvane_test::write_text(path, "First record\r\n" + second);
    // The length is unchanged and only the case of one letter differs, so the hash has to tell.
    EXPECT_FALSE(holds(short_one));
    std::string changed_end = second;
    // This is the last x before \r\n, index 599 of 602. Comparing just the beginning of a long
    // record would miss it.
    changed_end[changed_end.size() - 3] = 'y';
    korvane_test::write_text(path, first + changed_end);
    EXPECT_FALSE(holds(long_one));
    korvane_test::write_text(path, first);
    // The file now ends at byte 14, exactly where this record would start.
    EXPECT_FALSE(holds(long_one));
}

// An earlier plog's h: FNV-1a's step over 8-byte words, then the bytes left.
uint64_t earlier_hash(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    size_t i = 0;
    for (; bytes.size() - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, bytes.data() + i, sizeof word);
        hash = (hash ^ word) * 0x100000001b3ull;
    }
    for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
    return hash;
}

// The hash covers every byte of a record: one rewritten in the same second
// that differs only in its middle is a changed record; an earlier plog's
// cursor (its hash of the first and last 64 bytes) still holds.
TEST(Cursor, TellsAChangeAnywhereInTheRecord) {
    korvane_test::TestRoot root;
    std::string path = root.path("/records.txt");
    const size_t sizes[] = {1, 64, 127, 128, 129, 200, 65536 + 7, 300000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string record(size, 'a');
        for (size_t i = 0; i < size; i += 7) record[i] = static_cast<char>('a' + i % 23);
        record += "\r\n";
        korvane_test::write_text(path, "before\r\n" + record);
        cursor c{"m", "records.txt", 8, record.size(), record_hash(record), 0, time_source::header, {}};
        auto holds = [&] {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            bool result = file_holds_cursor(fd, c);
            close(fd);
            return result;
        };
        EXPECT_TRUE(holds());
        for (size_t at : {size_t{0}, record.size() / 2, record.size() - 1}) {
            std::string changed = record;
            changed[at] ^= 1;
            korvane_test::write_text(path, "before\r\n" + changed);
            EXPECT_FALSE(holds()) << "changed at " << at;
        }
        // An earlier plog's hash of the ends.
        korvane_test::write_text(path, "before\r\n" + record);
        std::string ends = record.size() <= 128 ? record
                                                : record.substr(0, 64) + record.substr(record.size() - 64);
        c.hash = earlier_hash(ends);
        EXPECT_TRUE(holds());
    }
}

// After a record shown cut, the CR LF a later writer closed it with is its
// own; a header block's CR LF is the next record's.
TEST(Cursor, ResumesPastTheCrLfThatClosesACutRecord) {
    korvane_test::TestRoot root;
    std::string path = root.path("/records.txt");
    const std::string cut = "one\r\nkilled half";
    struct row {
        const char* after;  // what follows the cut record
        bool shown_cut;
        size_t skipped;
    };
    const row rows[] = {
        {"\r\nnext\r\n", true, 2},                                   // closed, then a record
        {"\r\n\r\n2026-03-01 10:00:00\r\nv\r\nnext\r\n", true, 2},  // closed, then a header
        {"\r\n2026-03-01 10:00:00\r\nv\r\nnext\r\n", true, 0},      // not closed: a header
        {"", true, 0},                                               // nothing yet
        {"\r", true, 0},
        {"\r\nnext\r\n", false, 0},                                  // not shown cut
        {" and the rest\r\n", true, 0},                               // its writer went on
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(r.after)));
        korvane_test::write_text(path, cut + r.after);
        cursor c{"m", "records.txt", 5, cut.size() - 5, 0, 0, time_source::header, {}};
        c.cut = r.shown_cut;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(resume_offset(fd, c), cut.size() + r.skipped);
        close(fd);
    }
}

// A copy made again (another identity): the same file where its bytes up
// to the record hash to p, and only under the copy's rule.
TEST(Cursor, TellsACopyMadeAgainByItsBytes) {
    korvane_test::TestRoot root;
    std::string path = root.path("/records.txt");
    std::string first = "a\r\n", second = "b\r\n";
    korvane_test::write_text(path, first + second + "c\r\n");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    cursor c{"m", "records.txt", first.size(), second.size(), record_hash(second), 0,
             time_source::header, {true, 1, false, 0}};
    file_identity other{true, 2, false, 0};
    EXPECT_FALSE(file_holds_cursor(fd, c, 0, &other, identity_rule::bytes)) << "no p";
    c.has_prefix = true;
    ASSERT_TRUE(prefix_hash_of(fd, first.size() + second.size(), &c.prefix_hash));
    EXPECT_TRUE(file_holds_cursor(fd, c, 0, &other, identity_rule::bytes));
    EXPECT_FALSE(file_holds_cursor(fd, c, 0, &other, identity_rule::inode));
    close(fd);
    korvane_test::write_text(path, "A\r\n" + second + "c\r\n");
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(file_holds_cursor(fd, c, 0, &other, identity_rule::bytes)) << "another first record";
    close(fd);
}

}  // namespace
