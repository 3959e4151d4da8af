// Waits and failures another process can impose on a writer through the
// shared store: a lock held on a record file, entries another user closed,
// staging names planted or left behind, module names like a staging name.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "messages.h"
#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_clock.h"
#include "support/test_monotonic_clock.h"
#include "support/test_root.h"

using namespace korvane_test;
using korvane::write_file;

namespace {

constexpr int APPEND = 1;
constexpr int RECORDS = 30;
constexpr int64_t MS = 1000 * 1000;  // in nanoseconds
// Far above what a record costs even in a sanitizer build; below what
// waiting 100 ms on each record would take.
constexpr double MOST_MS_PER_RECORD = 40;

// Milliseconds each of `count` calls of `body` took on average.
template <typename F>
double ms_per_call(int count, F body) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) body(i);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / count;
}

class RecordWaitsTest : public ::testing::Test {
  protected:
    std::string module_dir() const { return root.module_dir("power"); }
    std::string file(const std::string& name) const { return module_dir() + "/" + name; }
    TestRoot root;
};

// A file of an earlier second whose append lock another holds (for good,
// or a writer starved inside its write) is left as it is: nothing is
// appended while another holds its lock, not even the terminator of a
// record that looks cut. The record waits for the lock once, then starts
// this second's file, which takes the records after it without a wait:
// the library's clock is read by its waits alone.
TEST_F(RecordWaitsTest, LockHeldByAnotherProcessCostsNoWaitPerRecord) {
    struct Case {
        const char* what;
        std::string before;
    };
    const Case cases[] = {
        {"whole records", "older\r\n"},
        {"a cut record", "older, cut"},
    };
    const time_t now = clear_of_midnight(time(nullptr));
    TestClock clock(now);
    const std::string locked = "power_locked_" + local_time("%F_%H%M%S", now - 60) + ".txt";
    const std::string fresh = "power_locked_" + local_time("%F_%H%M%S", now) + ".txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(root.log_root());
        korvane::forget_stuck_locks();
        TestMonotonicClock waits(10 * MS);
        write_text(file(locked), c.before);
        set_mtime(file(locked), now - 60);
        int holder = open(file(locked).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        ASSERT_EQ(write_file("power", "power_locked", "r0", APPEND, 0), 2);
        EXPECT_GT(waits.readings(), 0) << "the first record waited for the lock";
        const int after_first = waits.readings();
        std::string expected = "r0\r\n";
        for (int i = 1; i <= RECORDS; ++i) {
            std::string text = "r" + std::to_string(i);
            ASSERT_EQ(write_file("power", "power_locked", text.c_str(), APPEND, 0), 2 + (i >= 10));
            expected += text + "\r\n";
        }
        EXPECT_EQ(waits.readings(), after_first) << "a record after the first waited";
        EXPECT_EQ(read_text(file(locked)), c.before);
        EXPECT_EQ(read_text(file(fresh)), expected);
        close(holder);
    }
}

// This second's file is the only one a record of this second can take:
// its lock is waited for the long wait, and the record is refused after
// it, the file untouched. The lock let go within the wait, the record is
// written.
TEST_F(RecordWaitsTest, LockOfThisSecondsFileHeldThroughTheLongWaitRefusesTheRecord) {
    const time_t now = time(nullptr);
    TestClock clock(now);
    const std::string name = "power_locked_" + local_time("%F_%H%M%S", now) + ".txt";
    write_text(file(name), "older, cut");
    int holder = open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    {
        TestMonotonicClock waits(50 * MS);
        LogCapture log;
        EXPECT_EQ(write_file("power", "power_locked", "r0", APPEND, 0), -1);
        EXPECT_TRUE(log.contains(formatted(MSG_OPEN_FILE_FAIL, file(name).c_str(),
                                           strerror(EWOULDBLOCK))))
            << log.all();
        EXPECT_EQ(read_text(file(name)), "older, cut");
    }
    close(holder);
    ASSERT_EQ(write_file("power", "power_locked", "r1", APPEND, 0), 2);
    EXPECT_EQ(read_text(file(name)), "older, cut\r\nr1\r\n") << "a cut record of a writer gone";
}

// A background thread on a device runs with a timer slack of tens of
// milliseconds, which stretches every pause a wait makes. The wait for a
// held lock ends at the first reading of the library's monotonic clock
// past its deadline, however long each pause took: with a reading 30 ms
// after the one before, the start and four more (30 + 120 >= 30 + 100).
TEST_F(RecordWaitsTest, WaitEndsByTheClockUnderALargeTimerSlack) {
    const time_t now = clear_of_midnight(time(nullptr));
    TestClock clock(now);
    const std::string locked = "power_locked_" + local_time("%F_%H%M%S", now - 60) + ".txt";
    write_text(file(locked), "older\r\n");
    set_mtime(file(locked), now - 60);
    int holder = open(file(locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    const int old_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 50UL * 1000 * 1000, 0, 0, 0), 0);
    TestMonotonicClock waits(30 * MS);
    int result = write_file("power", "power_locked", "r0", APPEND, 0);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(old_slack), 0, 0, 0);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(waits.readings(), 5);
    EXPECT_EQ(read_text(file(locked)), "older\r\n");
    close(holder);
}

// A module name that begins like a staging directory would never be shown
// by the store's readers: refused as an invalid parameter.
TEST_F(RecordWaitsTest, ModuleNamedLikeAStagingDirectoryIsRefused) {
    struct Case {
        const char* module;
        int result;
    };
    const Case cases[] = {
        {".korvane-mkdir-1-1", -1},
        {".korvane-mkdir-", -1},
        {".korvane-mkdir-0123456789abcdef", -1},
        {".korvane-mkdir", 1},
        {"x.korvane-mkdir-1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        LogCapture log;
        EXPECT_EQ(write_file(c.module, nullptr, "x", APPEND, 0), c.result);
        EXPECT_EQ(log.contains(formatted(MSG_PARAM_INVALID, "write_file")), c.result == -1);
    }
}

// The staging names a writer tries cannot be planted ahead of it; those a
// killed writer left behind go once stale, and fresh ones are passed over
// without a message.
TEST_F(RecordWaitsTest, PlantedAndLeftoverStagingDirectories) {
    make_dirs(root.log_root());
    // What a writer of this process would once have tried, in order.
    for (int i = 0; i < 8; ++i) {
        make_dirs(root.log_root() + "/.korvane-mkdir-" + std::to_string(getpid()) + "-" +
                  std::to_string(i));
    }
    const time_t now = time(nullptr);
    const std::string stale = root.log_root() + "/.korvane-mkdir-0000000000000001";
    const std::string fresh = root.log_root() + "/.korvane-mkdir-0000000000000002";
    make_dirs(stale);
    make_dirs(fresh);
    chmod(stale.c_str(), 0);  // closed, as a writer killed before its chmod leaves it
    set_mtime(stale, now - 3600);
    set_mtime(fresh, now);

    LogCapture log;
    EXPECT_EQ(write_file("newmodule", nullptr, "x", APPEND, 0), 1);
    EXPECT_TRUE(exists(root.module_dir("newmodule")));
    EXPECT_FALSE(exists(stale)) << "a stale staging directory stays";
    EXPECT_TRUE(exists(fresh)) << "a fresh staging directory was removed";
    EXPECT_EQ(log.all(), "");
}

// Entries another user closed, and that have stayed closed, are judged at
// once: neither a closed record file dated ahead (the "latest" file for
// good) nor an empty closed module directory costs a wait per record.
TEST_F(RecordWaitsTest, EntriesClosedByAnotherUserAreJudgedAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
    ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
    make_dirs(root.log_root(), 0777);
    ASSERT_EQ(chmod(root.log_root().c_str(), 0777), 0);
    make_dirs(module_dir(), 0777);
    ASSERT_EQ(chmod(module_dir().c_str(), 0777), 0);
    const time_t now = time(nullptr);
    const std::string closed = "power_battery_" + local_time("%F_%H%M%S", now) + ".txt";
    write_text(file(closed), "root's\r\n");
    ASSERT_EQ(chmod(file(closed).c_str(), 0600), 0);
    set_mtime(file(closed), now + 3600);
    const std::string closed_module = root.module_dir("closed");
    make_dirs(closed_module, 0700);
    ASSERT_EQ(chmod(closed_module.c_str(), 0700), 0);
    // Closed for longer than an entry just made.
    usleep(1200 * 1000);

    const std::string outcome = run_in_child(child_rights::unprivileged, [&] {
        double file_ms = ms_per_call(RECORDS, [](int) {
            if (write_file("power", "power_battery", "u", APPEND, 0) != 1) _exit(2);
        });
        if (file_ms >= MOST_MS_PER_RECORD) _exit(3);
        double dir_ms = ms_per_call(RECORDS, [](int) {
            if (write_file("closed", nullptr, "u", APPEND, 0) != 1) _exit(4);
        });
        if (dir_ms >= MOST_MS_PER_RECORD) _exit(5);
    });
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(read_text(file(closed)), "root's\r\n");
}

}  // namespace
