#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using korvane::write_file;
using namespace korvane_test;

namespace {

constexpr int APPEND = 1;
constexpr int TRUNCATE = 0;

std::string today() { return local_time("%F", time(nullptr)); }

class RecordWriterTest : public ::testing::Test {
  protected:
    std::string module_dir() const { return root.module_dir("power"); }
    std::string file(const std::string& name) const { return module_dir() + "/" + name; }
    std::vector<std::string> files() const { return list_dir(module_dir()); }

    // The only file of the module, read whole.
    std::string only_file_text() const {
        auto names = files();
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : read_text(file(names[0]));
    }

    TestRoot root;
};

TEST_F(RecordWriterTest, OneCharacterWithoutPrefixStartsAStampedFile) {
    EXPECT_EQ(write_file("power", nullptr, "x", APPEND, 0), 1);
    auto names = files();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d_\d{6}\.txt)"))) << names[0];
    EXPECT_EQ(read_text(file(names[0])), "x\r\n");
}

TEST_F(RecordWriterTest, RecordBytesWithAndWithoutHeader) {
    struct Case {
        const char* label;
        int with_header;
        const char* build_prop;  // null: no property file
        const char* version;     // expected in the header
    };
    const Case cases[] = {
        {"no header", 0, nullptr, nullptr},
        {"header flag other than 1", 2, "ro.pemu.product.version=V1.2\n", nullptr},
        {"header, property unset", 1, nullptr, "unknown"},
        {"header, property set", 1, "# build\nro.pemu.product.version=V1.2\n", "V1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(root.log_root());
        unlink(root.build_prop().c_str());
        if (c.build_prop) write_text(root.build_prop(), c.build_prop);

        const time_t now = time(nullptr);
        TestClock clock(now);
        EXPECT_EQ(write_file("power", "power_battery", "text", APPEND, c.with_header), 4);
        std::string got = only_file_text();
        if (!c.version) {
            EXPECT_EQ(got, "text\r\n");
            continue;
        }
        EXPECT_EQ(got, "\r\n" + local_time("%F %H:%M:%S", now) + "\r\n" + c.version + "\r\ntext\r\n");
    }
}

TEST_F(RecordWriterTest, DirectoriesAndFileEndWithMode0777UnderATightUmask) {
    mode_t saved = umask(077);
    EXPECT_EQ(write_file("power", "power_battery", "text", APPEND, 1), 4);
    umask(saved);
    EXPECT_EQ(mode_of(root.log_root()), 0777u);
    EXPECT_EQ(mode_of(module_dir()), 0777u);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(mode_of(file(files()[0])), 0777u);
}

TEST_F(RecordWriterTest, TextIsCappedAtTheFileLimit) {
    std::string text(1048577, 'a');
    EXPECT_EQ(write_file("power", "power_battery", text.c_str(), APPEND, 0), 1048576);
    EXPECT_TRUE(only_file_text() == std::string(1048576, 'a') + "\r\n");
}

// Today's latest file holds 1,048,000 bytes: a text that still fits the
// 1 MiB limit is appended to it, a longer one starts a new file.
TEST_F(RecordWriterTest, AppendsWhileTheTextFitsAndStartsANewFileWhenItDoesNot) {
    struct Case {
        size_t text_length;
        size_t files_after;
    };
    for (Case c : {Case{576, 1}, Case{577, 2}}) {
        SCOPED_TRACE(c.text_length);
        remove_tree(root.log_root());
        const std::string latest = "power_battery_" + today() + "_000000.txt";
        // Records that end in CR LF, 1,048,000 bytes in all.
        const std::string records = std::string(1047998, 'o') + "\r\n";
        write_text(file(latest), records);
        std::string text(c.text_length, 'n');
        EXPECT_EQ(write_file("power", "power_battery", text.c_str(), APPEND, 0),
                  static_cast<int>(c.text_length));
        auto names = files();
        EXPECT_EQ(names.size(), c.files_after);
        std::string kept = read_text(file(latest));
        if (c.files_after == 1) {
            EXPECT_TRUE(kept == records + text + "\r\n")
                << "appended: " << kept.size() << " bytes";
        } else {
            EXPECT_EQ(kept.size(), 1048000u) << "a full file is left alone";
        }
    }
}

// A writer killed inside a record left the file without its closing CR LF:
// the next record closes it first, in the same write, and stands alone.
TEST_F(RecordWriterTest, RecordAfterACutOneStandsOnItsOwn) {
    struct Case {
        const char* label;
        std::string before;  // the file as the killed writer left it
        int with_header;
        std::string after;  // with H for the header block
    };
    const Case cases[] = {
        {"cut mid-text", "whole\r\ncut mid-te", 0, "whole\r\ncut mid-te\r\nnew\r\n"},
        {"cut mid-text, header", "whole\r\ncut mid-te", 1, "whole\r\ncut mid-te\r\nHnew\r\n"},
        {"cut between CR and LF", "whole\r\ncut\r", 0, "whole\r\ncut\r\r\nnew\r\n"},
        {"one byte", "c", 0, "c\r\nnew\r\n"},
        {"whole records", "whole\r\n", 0, "whole\r\nnew\r\n"},
        {"whole records, header", "whole\r\n", 1, "whole\r\nHnew\r\n"},
    };
    const std::string latest = "power_battery_" + today() + "_000000.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(root.log_root());
        write_text(file(latest), c.before);
        const time_t now = time(nullptr);
        TestClock clock(now);
        EXPECT_EQ(write_file("power", "power_battery", "new", APPEND, c.with_header), 3);
        std::string got = only_file_text();
        std::string expected = c.after;
        size_t h = expected.find('H');
        if (h != std::string::npos) {
            // The header of the second the record was written in.
            size_t date = got.find("\r\n\r\n", c.before.size() > 2 ? c.before.size() - 2 : 0);
            std::string when = date == std::string::npos ? "" : got.substr(date + 4, 19);
            expected.replace(h, 1, "\r\n" + when + "\r\nunknown\r\n");
            EXPECT_EQ(when, local_time("%F %H:%M:%S", now));
        }
        EXPECT_EQ(got, expected);
    }
}

// The CR LF that closes a cut record counts in the room test.
TEST_F(RecordWriterTest, ClosingACutRecordCountsAgainstTheRoom) {
    struct Case {
        const char* text;
        size_t files_after;
    };
    const std::string latest = "power_battery_" + today() + "_000000.txt";
    const std::string cut(1048576 - 3, 'o');  // no CR LF at its end
    for (Case c : {Case{"x", 1}, Case{"xy", 2}}) {
        SCOPED_TRACE(c.text);
        remove_tree(root.log_root());
        write_text(file(latest), cut);
        EXPECT_EQ(write_file("power", "power_battery", c.text, APPEND, 0),
                  static_cast<int>(strlen(c.text)));
        EXPECT_EQ(files().size(), c.files_after);
        std::string kept = read_text(file(latest));
        if (c.files_after == 1) {
            EXPECT_TRUE(kept == cut + "\r\nx\r\n") << kept.size() << " bytes";
        } else {
            EXPECT_EQ(kept.size(), cut.size()) << "a full file is left alone";
        }
    }
}

// Under the default limits a file fills, the next record starts a new one
// and the trim before the record after it sees both, often of one second:
// the full one goes, not the one just started.
TEST_F(RecordWriterTest, TrimAfterARollOverKeepsTheFileJustStarted) {
    const std::string full = "power_battery_" + today() + "_000000.txt";
    write_text(file(full), std::string(1048574, 'o'));
    set_mtime_ns(file(full), time(nullptr), 0);
    EXPECT_EQ(write_file("power", "power_battery", "abc", APPEND, 0), 3);
    ASSERT_EQ(files().size(), 2u);
    EXPECT_EQ(write_file("power", "power_battery", "def", APPEND, 0), 3);
    EXPECT_FALSE(exists(file(full)));
    EXPECT_EQ(only_file_text(), "abc\r\ndef\r\n");
}

TEST_F(RecordWriterTest, AppendTargetChoice) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, size_t>> existing;  // name, size (oldest first)
        std::string expected_target;  // empty: a new file
    };
    const std::string d = today();
    const Case cases[] = {
        {"yesterday's file is not continued",
         {{"power_battery_" + local_time("%F", time(nullptr) - 86400) + "_120000.txt", 10}},
         ""},
        {"bare file with room", {{"power_battery", 10}}, "power_battery"},
        {"empty bare file is not a target", {{"power_battery", 0}}, ""},
        {"full bare file", {{"power_battery", 1048575}}, ""},
        {"today's latest file", {{"power_battery_" + d + "_010000.txt", 10}},
         "power_battery_" + d + "_010000.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(root.log_root());
        time_t when = time(nullptr) - 1000;
        for (const auto& [name, size] : c.existing) {
            write_text(file(name), std::string(size, 'o'));
            set_mtime(file(name), when++);
        }
        EXPECT_EQ(write_file("power", "power_battery", "new", APPEND, 0), 3);
        auto names = files();
        if (c.expected_target.empty()) {
            EXPECT_EQ(names.size(), c.existing.size() + 1);
            for (const auto& [name, size] : c.existing) {
                EXPECT_EQ(read_text(file(name)).size(), size) << name;
            }
        } else {
            EXPECT_EQ(names.size(), c.existing.size());
            std::string text = read_text(file(c.expected_target));
            EXPECT_EQ(text.substr(text.size() - 5), "new\r\n");
        }
    }
}

TEST_F(RecordWriterTest, TruncateModeKeepsOnlyTheLastRecordOfTheSecond) {
    // Two calls in one second name the same file. The library's clock
    // stands still and the file's time is that second's, however slow the
    // machine is between the calls.
    const time_t now = time(nullptr);
    TestClock clock(now);
    EXPECT_EQ(write_file("power", "power_battery", "first record", TRUNCATE, 0), 12);
    const std::string name = "power_battery_" + local_time("%F_%H%M%S", now) + ".txt";
    ASSERT_EQ(files(), std::vector<std::string>{name});
    set_mtime(file(name), now);
    EXPECT_EQ(write_file("power", "power_battery", "second", TRUNCATE, 0), 6);
    EXPECT_EQ(files(), std::vector<std::string>{name});
    EXPECT_EQ(only_file_text(), "second\r\n");
}

TEST_F(RecordWriterTest, TruncateModeNeverEmptiesAFileOfAnotherSecond) {
    // Local time repeated (the autumn clock change): today's new name is
    // that of a file written an hour earlier; or the clock stepped back,
    // and the file of this name was written an hour ahead. It is kept, and
    // the record is appended to it. The library's clock stands still, so
    // that the new name is the file's however slow the machine.
    struct Case {
        const char* what;
        std::string before;
        int mtime_offset;
        std::string after;
    };
    const Case cases[] = {
        {"whole records, an hour earlier", "older\r\n", -3600, "older\r\nnew\r\n"},
        {"a cut record, an hour earlier", "older, cut", -3600, "older, cut\r\nnew\r\n"},
        {"whole records, dated ahead", "ahead\r\n", 3600, "ahead\r\nnew\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(root.log_root());
        const time_t now = time(nullptr);
        TestClock clock(now);
        const std::string name = "power_battery_" + local_time("%F_%H%M%S", now) + ".txt";
        write_text(file(name), c.before);
        set_mtime(file(name), now + c.mtime_offset);
        EXPECT_EQ(write_file("power", "power_battery", "new", TRUNCATE, 0), 3);
        EXPECT_EQ(files(), std::vector<std::string>{name});
        EXPECT_EQ(read_text(file(name)), c.after);
    }
}

TEST_F(RecordWriterTest, LogRootStandingAsARegularFileIsReplaced) {
    write_text(root.log_root(), "not a directory");
    EXPECT_EQ(write_file("power", nullptr, "x", APPEND, 0), 1);
    EXPECT_EQ(only_file_text(), "x\r\n");
}

TEST_F(RecordWriterTest, RecordSurvivesThePurgeOfItsOwnModule) {
    // The root holds 1 MiB, its limit, and power is the module unchanged
    // longest: this record's own quota pass purges it.
    write_text(root.app_settings(), shared_prefs({{"dir_size", "1"}}));
    write_text(file("power_battery_2020-01-01_000000.txt"), "old");
    ASSERT_EQ(truncate(file("power_battery_2020-01-01_000000.txt").c_str(), 1 << 20), 0);
    set_mtime(file("power_battery_2020-01-01_000000.txt"), time(nullptr) - 7200);
    set_mtime(module_dir(), time(nullptr) - 3600);
    write_text(root.module_dir("net") + "/net_x.txt", "newer");

    LogCapture log;
    EXPECT_EQ(write_file("power", "power_battery", "kept", APPEND, 0), 4);
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(only_file_text(), "kept\r\n");
    EXPECT_EQ(mode_of(module_dir()), 0777u);
}

TEST_F(RecordWriterTest, InvalidParametersAreRefused) {
    struct Case {
        const char* module;
        const char* file_name;
        const char* content;
    };
    const Case cases[] = {
        {nullptr, "f", "x"}, {"", "f", "x"},      {"a/b", "f", "x"}, {".", "f", "x"},
        {"..", "f", "x"},    {"m", "f", nullptr}, {"m", "f", ""},    {"m", "a/b", "x"},
        {"m", "/", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module ? c.module : "(null)") + " " + c.file_name + " " +
                     (c.content ? c.content : "(null)"));
        LogCapture log;
        EXPECT_EQ(write_file(c.module, c.file_name, c.content, APPEND, 0), -1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"the param is invalid  --write_file\n"});
    }
    EXPECT_FALSE(exists(root.log_root())) << "nothing is created for a refused call";
}

TEST_F(RecordWriterTest, PathThatDoesNotFitIsRefusedBeforeAnythingIsCreated) {
    // LOG_ROOT "/" module "/" file_name "_YYYY-MM-DD_HHMMSS.txt" must fit 255.
    const size_t fixed = root.log_root().size() + 2 + 22;
    const std::string module = "m";
    const size_t longest = 255 - fixed - module.size();
    std::string fits(longest, 'f');
    std::string too_long(longest + 1, 'f');

    EXPECT_EQ(write_file(module.c_str(), fits.c_str(), "x", TRUNCATE, 0), 1);
    remove_tree(root.log_root());
    LogCapture log;
    EXPECT_EQ(write_file(module.c_str(), too_long.c_str(), "x", TRUNCATE, 0), -1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(log.all().find("too long"), std::string::npos) << log.all();
    EXPECT_FALSE(exists(root.log_root()));
}

// Whatever another process plants under a new file's name is refused with
// the open message and left as it was; a file outside the store stays
// whole.
TEST_F(RecordWriterTest, PlantedLinksAndSpecialFilesAreNotWrittenThrough) {
    enum Kind { SYMLINK, HARD_LINK, FIFO };
    struct Case {
        const char* label;
        Kind kind;
        int mode;
    };
    const Case cases[] = {
        {"symlink, truncate", SYMLINK, TRUNCATE},
        {"hard link, truncate", HARD_LINK, TRUNCATE},
        {"fifo, truncate", FIFO, TRUNCATE},
        {"fifo, append", FIFO, APPEND},
    };
    const std::string victim = root.path("/victim.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(root.log_root());
        make_dirs(module_dir());
        write_text(victim, "precious");
        // A new file is named after the clock: plant under the name of
        // the second the record is written in.
        const time_t now = time(nullptr);
        TestClock clock(now);
        std::vector<std::string> names{"power_battery_" + local_time("%F_%H%M%S", now) + ".txt"};
        for (const std::string& name : names) {
            std::string planted = file(name);
            int rc = c.kind == SYMLINK     ? symlink(victim.c_str(), planted.c_str())
                     : c.kind == HARD_LINK ? link(victim.c_str(), planted.c_str())
                                           : mkfifo(planted.c_str(), 0666);
            ASSERT_EQ(rc, 0) << strerror(errno);
        }
        LogCapture log;
        EXPECT_EQ(write_file("power", "power_battery", "evil", c.mode, 0), -1);
        ASSERT_EQ(log.messages().size(), 1u) << log.all();
        EXPECT_EQ(log.all().rfind("open file " + module_dir() + "/power_battery_", 0), 0u)
            << log.all();
        EXPECT_NE(log.all().find(" --602\n"), std::string::npos);
        EXPECT_EQ(read_text(victim), "precious");
        EXPECT_EQ(files().size(), names.size()) << "no other file was started";
        if (c.kind == FIFO) {
            struct stat st;
            ASSERT_EQ(lstat(file(names[0]).c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
    }
}

// A link or hard link standing under today's latest record name or under
// the bare name is refused, once, and the records go on into a new file;
// only when the new file's name is taken too is the record refused.
TEST_F(RecordWriterTest, PlantedAppendTargetIsPassedForANewFile) {
    enum Kind { SYMLINK, HARD_LINK };
    struct Case {
        const char* label;
        Kind kind;
        bool bare;             // under the bare name, else under today's latest name
        bool new_names_taken;  // the names of the next seconds planted too
    };
    const Case cases[] = {
        {"symlink under the latest name", SYMLINK, false, false},
        {"hard link under the latest name", HARD_LINK, false, false},
        {"symlink under the bare name", SYMLINK, true, false},
        {"hard link under the bare name", HARD_LINK, true, false},
        {"latest name and the new file's name taken", HARD_LINK, false, true},
        {"bare name and the new file's name taken", SYMLINK, true, true},
    };
    const std::string victim = root.path("/victim.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(root.log_root());
        make_dirs(module_dir());
        write_text(victim, "precious");
        set_mtime(victim, time(nullptr) - 1000);
        std::vector<std::string> planted{c.bare ? "power_battery"
                                                : "power_battery_" + today() + "_000000.txt"};
        const time_t now = time(nullptr);
        TestClock clock(now);
        if (c.new_names_taken) {
            planted.push_back("power_battery_" + local_time("%F_%H%M%S", now) + ".txt");
        }
        for (const std::string& name : planted) {
            int rc = c.kind == SYMLINK ? symlink(victim.c_str(), file(name).c_str())
                                       : link(victim.c_str(), file(name).c_str());
            ASSERT_EQ(rc, 0) << strerror(errno);
        }

        LogCapture log;
        const char* records[] = {"first", "second", "third"};
        for (const char* record : records) {
            int expected = c.new_names_taken ? -1 : static_cast<int>(strlen(record));
            EXPECT_EQ(write_file("power", "power_battery", record, APPEND, 0), expected) << record;
            if (c.new_names_taken) break;
        }

        // Planted hard links share one time: which of them the lookup
        // names is up to the listing.
        EXPECT_EQ(log.messages().size(), c.new_names_taken ? 2u : 1u) << log.all();
        for (const std::string& message : log.messages()) {
            bool names_planted = false;
            for (const std::string& name : planted) {
                names_planted |= message.rfind("open file " + file(name) + " fail ", 0) == 0;
            }
            EXPECT_TRUE(names_planted) << message;
            EXPECT_NE(message.find(" --602\n"), std::string::npos) << message;
        }
        if (!c.new_names_taken) {
            EXPECT_EQ(log.all().rfind("open file " + file(planted[0]) + " fail ", 0), 0u);
        }
        EXPECT_EQ(read_text(victim), "precious");
        for (const std::string& name : planted) {
            struct stat st;
            ASSERT_EQ(lstat(file(name).c_str(), &st), 0) << name;
            EXPECT_EQ(S_ISLNK(st.st_mode), c.kind == SYMLINK) << name;
        }
        auto names = files();
        if (c.new_names_taken) {
            EXPECT_EQ(names.size(), planted.size()) << "no other file was started";
            continue;
        }
        ASSERT_EQ(names.size(), 2u);
        std::string started = names[0] == planted[0] ? names[1] : names[0];
        EXPECT_TRUE(std::regex_match(started, std::regex(R"(power_battery_\d{4}-\d\d-\d\d_\d{6}\.txt)")))
            << started;
        EXPECT_EQ(read_text(file(started)), "first\r\nsecond\r\nthird\r\n");
    }
}

TEST_F(RecordWriterTest, TextOverTwoGibibytesIsStillCappedAtTheFileLimit) {
    // 2 GiB + 1 of 'a' in address space, backed by one shared 64 MiB page
    // run mapped again and again, so the test needs little memory.
    const size_t chunk = 64u << 20;
    const size_t chunks = 33;  // 2,112 MiB
    int fd = memfd_create("text", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, chunk), 0);
    char* base = static_cast<char*>(
        mmap(nullptr, chunk * chunks + 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // Addresses 2 GiB and more beyond `base` are taken as numbers: in a
    // 32-bit process a pointer offset that large does not fit ptrdiff_t.
    auto at = [base](size_t offset) {
        return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(base) + offset);
    };
    for (size_t i = 0; i < chunks; ++i) {
        ASSERT_NE(mmap(at(i * chunk), chunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0),
                  MAP_FAILED);
    }
    memset(base, 'a', chunk);
    ASSERT_NE(mmap(at(chunk * chunks), 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
              MAP_FAILED);  // zero page: the terminator
    close(fd);

    EXPECT_EQ(write_file("power", "power_battery", base, APPEND, 0), 1048576);
    auto names = files();
    ASSERT_EQ(names.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(file(names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1048576 + 2);
    munmap(base, chunk * chunks + 4096);
}

}  // namespace

// One record reads the clock once: its file's name and its header block
// come from one second, and the lookup's day is the day of the new name,
// however the clock moves while the record is written.
TEST_F(RecordWriterTest, OneClockReadingNamesDatesAndLooksUpTheRecord) {
    // A minute ahead of the real clock, which stamps the entries: a pass
    // reads the clock again for an entry dated after the record's reading,
    // as one made in a later second of a slow run would be.
    const time_t now = time(nullptr) + 60;
    {
        TestClock clock({now, now + 1, now + 2, now + 3, now + 4});
        EXPECT_EQ(write_file("power", "power_battery", "text", APPEND, 1), 4);
        EXPECT_EQ(clock.readings(), 1);
        ASSERT_EQ(files(), (std::vector<std::string>{"power_battery_" +
                                                     local_time("%F_%H%M%S", now) + ".txt"}));
        EXPECT_EQ(only_file_text(),
                  "\r\n" + local_time("%F %H:%M:%S", now) + "\r\nunknown\r\ntext\r\n");
    }

    // The last second of a day: the lookup still finds that day's file,
    // though every later reading of the clock is of the next day.
    remove_tree(root.log_root());
    struct tm local;
    localtime_r(&now, &local);
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    local.tm_isdst = -1;
    const time_t last_second = mktime(&local);
    const std::string latest = "power_battery_" + local_time("%F_%H%M%S", last_second - 1) + ".txt";
    write_text(file(latest), "earlier\r\n");
    set_mtime(file(latest), last_second - 1);
    TestClock clock({last_second, last_second + 1, last_second + 2, last_second + 3});
    EXPECT_EQ(write_file("power", "power_battery", "late", APPEND, 0), 4);
    EXPECT_EQ(files(), (std::vector<std::string>{latest}));
    EXPECT_EQ(read_text(file(latest)), "earlier\r\nlate\r\n");
}
