// Faults of single calls on the record file that no real file system
// gives on demand, made through the fault seam: the status reading right
// after the open, the emptying in truncate mode, a write that stores
// nothing, and the closing CR LF written in place when the disk is full.
// Each fault hits the n-th call of its kind on the files of the module
// directory, whatever the library does elsewhere.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messages.h"
#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/fault_seam.h"
#include "support/fd_count.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using korvane::write_file;
using namespace korvane_test;

namespace {

constexpr int APPEND = 1;
constexpr int TRUNCATE = 0;
constexpr char TEXT[] = "text record";
constexpr int TEXT_LENGTH = sizeof TEXT - 1;
// CR LF, "YYYY-MM-DD HH:MM:SS", CR LF, "unknown", CR LF.
constexpr long HEADER_LENGTH = 2 + 19 + 2 + 7 + 2;

class RecordCallFaultsTest : public FdLeakCheckedTest {
  protected:
    void SetUp() override {
        FdLeakCheckedTest::SetUp();
        make_dirs(module_dir());
        // The seam replaces the C library's definitions at link time; a
        // build in which the library reaches these calls under other names
        // has nothing to test here.
        make_dirs(root.module_dir("probe"));
        FaultSeam probe(root.module_dir("probe"), {});
        write_file("probe", "probe", "x", TRUNCATE, 0);
        for (seam_call call : {seam_call::fstat, seam_call::ftruncate, seam_call::writev}) {
            if (probe.calls(call) == 0) {
                GTEST_SKIP() << "the library's " << seam_call_name(call)
                             << " does not reach the fault seam in this build";
            }
        }
    }

    std::string module_dir() const { return root.module_dir("power"); }
    std::string file(const std::string& name) const { return module_dir() + "/" + name; }

    // The only file of the module, read whole.
    std::string only_file_text() const {
        auto names = list_dir(module_dir());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : read_text(file(names[0]));
    }

    TestRoot root;
};

// A refused open in truncate mode leaves the file of the second as it
// was: it is emptied only once its status has been read and accepted.
TEST_F(RecordCallFaultsTest, OpenRefusedBeforeEmptyingLeavesTheFileAsItWas) {
    struct Case {
        const char* label;
        seam_fault fault;
        const char* error_text;
    };
    const Case cases[] = {
        {"status reading after the open", fail_nth(seam_call::fstat, 1, EIO), "Input/output error"},
        {"emptying", fail_nth(seam_call::ftruncate, 1, EPERM), "Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The second call names the file of the first: both in one second.
        const time_t now = time(nullptr);
        TestClock clock(now);
        remove_tree(module_dir());
        make_dirs(module_dir());
        ASSERT_EQ(write_file("power", "power_battery", "first record", TRUNCATE, 0), 12);
        auto names = list_dir(module_dir());
        ASSERT_EQ(names.size(), 1u);
        // Truncate mode empties only a file changed in the record's second:
        // the clock stands still, so the file's time must too, also on a
        // machine slow enough to cross a second between the two calls.
        set_mtime(file(names[0]), now);

        LogCapture log;
        FaultSeam seam(module_dir(), {c.fault});
        int result = write_file("power", "power_battery", TEXT, TRUNCATE, 0);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(seam.unfired(), "");
        EXPECT_EQ(log.all(), formatted(MSG_OPEN_FILE_FAIL, file(names[0]).c_str(), c.error_text));
        EXPECT_EQ(list_dir(module_dir()), names);
        EXPECT_EQ(read_text(file(names[0])), "first record\r\n");
    }
}

// The write calls of one record, each faulted in turn. A write that
// stores nothing ends the text; the record is still closed with what is
// left of its CR LF. When the disk is full and the CR LF cannot be
// appended either, the last two bytes this call stored become the CR LF
// and the result counts the text that is left; when even that is not
// possible (the last write stored less than two bytes, or the overwrite
// fails) the file ends inside the record and the result counts all text
// stored.
TEST_F(RecordCallFaultsTest, WriteFaultsEndTheRecordWithExactlyTheTextStored) {
    // Logged for a write that stores nothing, and for a full disk.
    const char* const ENDED = "Input/output error";
    const char* const FULL = "No space left on device";
    const int NO_ROOM = ENOSPC;
    struct Case {
        const char* label;
        int with_header;
        std::vector<seam_fault> faults;
        const char* error_text;  // in the write failure's message
        int result;
        std::string file_tail;  // the file's end: all of it, or what follows the header's time
        size_t file_size;
    };
    const std::string text = TEXT;
    const size_t H = HEADER_LENGTH;
    const Case cases[] = {
        {"first write stores nothing", 0, {store_none_nth(seam_call::writev, 1)}, ENDED, 0, "\r\n", 2},
        {"write after 3 bytes stores nothing", 0,
         {store_part_nth(seam_call::writev, 1, 3), store_none_nth(seam_call::writev, 2)}, ENDED, 3,
         "tex\r\n", 5},
        {"write after the text and CR stores nothing: only LF follows", 0,
         {store_part_nth(seam_call::writev, 1, TEXT_LENGTH + 1), store_none_nth(seam_call::writev, 2)},
         ENDED, TEXT_LENGTH, text + "\r\n", text.size() + 2},
        {"write after header and 2 bytes stores nothing", 1,
         {store_part_nth(seam_call::writev, 1, HEADER_LENGTH + 2), store_none_nth(seam_call::writev, 2)},
         ENDED, 2, "unknown\r\nte\r\n", H + 4},

        {"full after 5 bytes: closed in place", 0,
         {store_part_nth(seam_call::writev, 1, 5), fail_nth(seam_call::writev, 2, NO_ROOM),
          fail_nth(seam_call::write, 1, NO_ROOM)},
         FULL, 3, "tex\r\n", 5},
        {"full after 4 and 3 bytes: the last piece's end closed", 0,
         {store_part_nth(seam_call::writev, 1, 4), store_part_nth(seam_call::writev, 2, 3),
          fail_nth(seam_call::writev, 3, NO_ROOM), fail_nth(seam_call::write, 1, NO_ROOM)},
         FULL, 5, "text \r\n", 7},
        {"full after the text and CR: LF cannot follow", 0,
         {store_part_nth(seam_call::writev, 1, TEXT_LENGTH + 1), fail_nth(seam_call::writev, 2, NO_ROOM),
          fail_nth(seam_call::write, 1, NO_ROOM)},
         FULL, TEXT_LENGTH - 1, text.substr(0, text.size() - 1) + "\r\n", text.size() + 1},
        {"full one byte into the text: the header's end closes it", 1,
         {store_part_nth(seam_call::writev, 1, HEADER_LENGTH + 1), fail_nth(seam_call::writev, 2, NO_ROOM),
          fail_nth(seam_call::write, 1, NO_ROOM)},
         FULL, 0, "unknown\r\r\n", H + 1},
        {"full, overwrite fails: left open", 0,
         {store_part_nth(seam_call::writev, 1, 5), fail_nth(seam_call::writev, 2, NO_ROOM),
          fail_nth(seam_call::write, 1, NO_ROOM), fail_nth(seam_call::pwrite, 1, EIO)},
         FULL, 5, "text ", 5},
        {"full after a 1-byte piece: nothing of ours to overwrite", 0,
         {store_part_nth(seam_call::writev, 1, 5), store_part_nth(seam_call::writev, 2, 1),
          fail_nth(seam_call::writev, 3, NO_ROOM), fail_nth(seam_call::write, 1, NO_ROOM)},
         FULL, 6, "text r", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(module_dir());
        make_dirs(module_dir());
        LogCapture log;
        FaultSeam seam(module_dir(), c.faults);
        EXPECT_EQ(write_file("power", nullptr, TEXT, APPEND, c.with_header), c.result);
        EXPECT_EQ(seam.unfired(), "");
        EXPECT_EQ(log.all(), formatted(MSG_WRITE_FAIL, c.error_text));
        std::string got = only_file_text();
        EXPECT_EQ(got.size(), c.file_size) << got;
        if (got.size() >= c.file_tail.size()) {
            EXPECT_EQ(got.substr(got.size() - c.file_tail.size()), c.file_tail);
        }
    }
}

// A program started while a record file or the settings file is open in
// this process inherits neither: the seam starts a shell exactly while the
// library writes the record (its file open) and while it reads the
// settings (that file open, the lookup's lock held), and the shell lists
// what it holds. A descriptor left without close-on-exec shows every time.
std::string g_listing_path;  // set by the test, outside the watched directories
std::string g_shell_listing;

void list_the_shells_descriptors() {
    // The directory listing's own descriptor is gone by the time readlink
    // asks: the loop's status says nothing.
    std::string command =
        "for f in /proc/$$/fd/*; do readlink $f; done > " + g_listing_path + " 2>/dev/null; true";
    if (system(command.c_str()) == 0) g_shell_listing += read_text(g_listing_path);
    unlink(g_listing_path.c_str());
}

TEST_F(RecordCallFaultsTest, ProgramsStartedMeanwhileInheritNoFileOfTheLibrary) {
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}}));
    g_listing_path = root.path("/descriptors.txt");
    struct Case {
        const char* what;
        std::string dir;  // the directory of the file open at that moment
        seam_call call;
        std::string file_shown;  // what the listing must not hold
    };
    const std::string settings_dir = root.app_settings().substr(0, root.app_settings().rfind('/'));
    const Case cases[] = {
        {"while the record is written", module_dir(), seam_call::writev, module_dir() + "/"},
        {"while the settings are read", settings_dir, seam_call::read, root.app_settings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_shell_listing.clear();
        {
            FaultSeam seam(c.dir, {run_before_nth(c.call, 1, list_the_shells_descriptors)});
            EXPECT_EQ(write_file("power", "power_battery", TEXT, APPEND, 0), TEXT_LENGTH);
            EXPECT_EQ(seam.unfired(), "");
        }
        // Its own output file at least, as its standard output.
        EXPECT_NE(g_shell_listing.find(g_listing_path), std::string::npos)
            << "the shell listed: " << g_shell_listing;
        EXPECT_EQ(g_shell_listing.find(c.file_shown), std::string::npos) << g_shell_listing;
    }
}

}  // namespace

namespace {

int g_nested_result = 0;

void write_nested_record() {
    g_nested_result = write_file("power", "power_battery", "nested", APPEND, 0);
}

// A signal handler's record that interrupts a record of its own thread
// into the same file, between that record's lock and its write: the lock
// is the interrupted call's, which cannot go on before the handler
// returns. The handler's record is written under that hold at once
// (without it, it would wait for a lock that is never let go, and this
// second's file being the only one to take, be refused); the interrupted
// record follows it, whole. A later record takes the lock as ever.
TEST_F(RecordCallFaultsTest, RecordFromAHandlerInterruptingItsThreadsRecordOfTheSameFile) {
    const time_t now = time(nullptr);
    TestClock clock(now);
    ASSERT_EQ(write_file("power", "power_battery", "first", APPEND, 0), 5);
    g_nested_result = 0;
    {
        FaultSeam seam(module_dir(), {run_before_nth(seam_call::writev, 1, write_nested_record)});
        EXPECT_EQ(write_file("power", "power_battery", TEXT, APPEND, 0), TEXT_LENGTH);
        EXPECT_EQ(seam.unfired(), "");
    }
    EXPECT_EQ(g_nested_result, 6);
    ASSERT_EQ(write_file("power", "power_battery", "last", APPEND, 0), 4);
    EXPECT_EQ(only_file_text(), std::string("first\r\nnested\r\n") + TEXT + "\r\nlast\r\n");
}

}  // namespace

namespace {

std::string g_to_delete;
std::string g_fresh;

void delete_the_chosen_file() { unlink(g_to_delete.c_str()); }
void delete_the_fresh_file() { unlink(g_fresh.c_str()); }

// Other writers' module trims delete the file a record has just opened (it
// reads no link left), and then, one after another, the new file it makes
// (a new file is the least recently modified one while late records land
// in the file before it): while the module directory stands, the record
// goes into a new file made again, up to four times.
TEST_F(RecordCallFaultsTest, ChosenFileDeletedAfterItsOpenGivesWayToANewFile) {
    struct Case {
        int fresh_deletions;
        bool written;
    } cases[] = {{0, true}, {1, true}, {3, true}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fresh_deletions) + " deletions of the new file");
        for (const std::string& name : list_dir(module_dir())) unlink(file(name).c_str());
        const time_t now = clear_of_midnight(time(nullptr));
        TestClock clock(now);
        const std::string older = "power_battery_" + local_time("%F_%H%M%S", now - 60) + ".txt";
        const std::string fresh = "power_battery_" + local_time("%F_%H%M%S", now) + ".txt";
        write_text(file(older), "older\r\n");
        set_mtime(file(older), now - 60);
        g_to_delete = file(older);
        g_fresh = file(fresh);
        // fstat #1 checks the chosen file, every later one the new file.
        std::vector<seam_fault> faults = {
            run_before_nth(seam_call::fstat, 1, delete_the_chosen_file)};
        for (int i = 0; i < c.fresh_deletions; ++i) {
            faults.push_back(run_before_nth(seam_call::fstat, 2 + i, delete_the_fresh_file));
        }
        LogCapture log;
        {
            FaultSeam seam(module_dir(), faults);
            EXPECT_EQ(write_file("power", "power_battery", TEXT, APPEND, 0),
                      c.written ? TEXT_LENGTH : -1);
            EXPECT_EQ(seam.unfired(), "");
        }
        std::string expected_log =
            formatted(MSG_OPEN_FILE_FAIL, file(older).c_str(), strerror(ENOENT));
        for (int i = 0; i < c.fresh_deletions; ++i) {
            expected_log += formatted(MSG_OPEN_FILE_FAIL, file(fresh).c_str(), strerror(ENOENT));
        }
        EXPECT_EQ(log.all(), expected_log);
        if (c.written) {
            EXPECT_EQ(list_dir(module_dir()), std::vector<std::string>{fresh});
            EXPECT_EQ(read_text(file(fresh)), std::string(TEXT) + "\r\n");
        } else {
            EXPECT_EQ(list_dir(module_dir()), std::vector<std::string>{});
        }
    }
}

}  // namespace
