// Times past 2038 and sizes past 2 and 4 GiB, in a build of either width.
// On 32-bit Arm time_t is 32 bits wide and off_t is 64-bit only because the
// build asks for it: these are the figures that would wrap there.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/record_writer.h"
#include "support/child_run.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using korvane::write_file;
using namespace korvane_test;

namespace {

constexpr int APPEND = 1;
constexpr uint64_t MIB = 1u << 20;
constexpr uint64_t GIB = MIB << 10;

// Names and headers are checked in UTC, so a reading has one expected text
// whatever the machine's zone.
class WidthsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) {
            setenv("TZ", saved_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    void set_limits_mb(const char* file_size, const char* dir_size) {
        write_text(root.app_settings(), shared_prefs({{"file_size", file_size}, {"dir_size", dir_size}}));
    }

    // A record file of `size` bytes that takes almost no space: a hole,
    // then the CR LF that ends its last record (read back by the writer
    // beyond the 4 GiB mark); false, with the reason printed, where the
    // file system refuses one that large.
    static bool make_sparse(const std::string& path, uint64_t size) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                  pwrite(fd, "\r\n", 2, static_cast<off_t>(size - 2)) == 2;
        if (!ok) printf("no sparse file of %llu bytes here: %s\n", static_cast<unsigned long long>(size), strerror(errno));
        close(fd);
        return ok;
    }

    static uint64_t size_of(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

    TestRoot root;

  private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

static_assert(sizeof(off_t) == 8, "the library is built with 64-bit file offsets");
#if !defined(__BIONIC__)
static_assert(sizeof(time_t) == 8, "glibc builds are built with 64-bit time_t");
#endif

// Seconds past the 32-bit range.
constexpr int64_t Y2039 = INT64_C(2177452800);    // 2039-01-01 00:00:00 UTC
constexpr int64_t Y2040 = INT64_C(2208988800);    // 2040-01-01
constexpr int64_t Y2040_6 = INT64_C(2222121600);  // 2040-06-01
constexpr int64_t Y2041 = INT64_C(2240611200);    // 2041-01-01

// An entry's modification time past 2038, whatever the width of time_t
// (with a 32-bit one, through the kernel's 64-bit call); false, with the
// reason printed, where the file system keeps no such time.
bool set_mtime_wide(const std::string& path, int64_t seconds) {
    int result;
#if defined(SYS_utimensat_time64)
    if (sizeof(time_t) < 8) {
        struct {
            int64_t tv_sec;
            int64_t tv_nsec;
        } times[2] = {{seconds, 0}, {seconds, 0}};
        result = static_cast<int>(
            syscall(SYS_utimensat_time64, AT_FDCWD, path.c_str(), times, 0));
    } else
#endif
    {
        const time_t t = static_cast<time_t>(seconds);
        struct timespec times[2] = {{t, 0}, {t, 0}};
        result = utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    if (result != 0) {
        printf("no modification time past 2038 for %s: %s\n", path.c_str(), strerror(errno));
    }
    return result == 0;
}

TEST_F(WidthsTest, ClockReadingsPastThe32BitRangeNameDateAndFindTheirFile) {
    struct row {
        int64_t now;
        const char* stamp;   // the name's
        const char* header;  // the header block's
    };
    const row rows[] = {
        {INT64_C(2147483647), "2038-01-19_031407", "2038-01-19 03:14:07"},  // the last 32-bit second
        {INT64_C(2147483648), "2038-01-19_031408", "2038-01-19 03:14:08"},  // one past it
        {INT64_C(2214131696), "2040-02-29_123456", "2040-02-29 12:34:56"},
        {INT64_C(4294967296), "2106-02-07_062816", "2106-02-07 06:28:16"},  // past unsigned 32 bits
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.header);
        remove_tree(root.module_dir("power"));
        TestClock clock(r.now);
        ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 1), 3);
        // The second record finds the first one's file by its day.
        ASSERT_EQ(write_file("power", "power_battery", "two", APPEND, 0), 3);
        const std::string name = std::string("power_battery_") + r.stamp + ".txt";
        EXPECT_EQ(list_dir(root.module_dir("power")), std::vector<std::string>{name});
        std::string data = read_text(root.module_dir("power") + "/" + name);
        EXPECT_EQ(data.rfind(std::string("\r\n") + r.header + "\r\n", 0), 0u) << data;
        EXPECT_NE(data.find("\r\none\r\ntwo\r\n"), std::string::npos) << data;
    }
}

TEST_F(WidthsTest, QuotaPassesPastThe32BitRangeStillFindTheOldest) {
    // The pass starts from the clock and takes entries changed before it:
    // a reading cut to 32 bits would come before every entry.
    set_limits_mb("1", "1");
    const int64_t now = INT64_C(2214131696);
    for (const char* module : {"older", "newer"}) {
        make_dirs(root.module_dir(module));
        write_text(root.module_dir(module) + "/a.txt", std::string(600 * 1024, 'x'));
    }
    set_mtime(root.module_dir("older"), time(nullptr) - 2000);
    set_mtime(root.module_dir("newer"), time(nullptr) - 1000);
    TestClock clock(now);
    ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 0), 3);
    EXPECT_FALSE(exists(root.module_dir("older")));
    EXPECT_TRUE(exists(root.module_dir("newer") + "/a.txt"));
}

// A device whose clock was once set ahead leaves entries modified past
// 2038: each pass must still read them (a 32-bit time_t makes their status
// fail with EOVERFLOW, and a pass then passes over them).
TEST_F(WidthsTest, EntriesModifiedPastThe32BitRangeAreReadByEveryPass) {
    set_limits_mb("1", "1");
    // The root pass: two modules of 600 KiB, both changed past 2038, and
    // the record's own module later still; the older one goes.
    for (const char* module : {"older", "newer", "power"}) make_dirs(root.module_dir(module));
    for (const char* module : {"older", "newer"}) {
        write_text(root.module_dir(module) + "/a.txt", std::string(600 * 1024, 'x'));
    }
    if (!set_mtime_wide(root.module_dir("older") + "/a.txt", Y2039) ||
        !set_mtime_wide(root.module_dir("older"), Y2039) ||
        !set_mtime_wide(root.module_dir("newer") + "/a.txt", Y2040) ||
        !set_mtime_wide(root.module_dir("newer"), Y2040) ||
        !set_mtime_wide(root.module_dir("power"), Y2040_6)) {
        GTEST_SKIP() << "the test root's file system keeps no time past 2038";
    }
    {
        TestClock clock(Y2041);
        ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 1), 3);
    }
    EXPECT_FALSE(exists(root.module_dir("older"))) << "the root pass did not purge";
    EXPECT_TRUE(exists(root.module_dir("newer") + "/a.txt"));
    const std::string named = root.module_dir("power") + "/power_battery_2041-01-01_000000.txt";
    ASSERT_TRUE(exists(named));
    EXPECT_EQ(read_text(named).rfind("\r\n2041-01-01 00:00:00\r\n", 0), 0u) << read_text(named);

    // The module trim: two files of 600 KiB past 2038 in one module; the
    // older one goes.
    remove_tree(root.log_root());
    set_limits_mb("1", "10");
    make_dirs(root.module_dir("power"));
    const std::string first = root.module_dir("power") + "/first.txt";
    const std::string second = root.module_dir("power") + "/second.txt";
    write_text(first, std::string(600 * 1024, 'x'));
    write_text(second, std::string(600 * 1024, 'x'));
    ASSERT_TRUE(set_mtime_wide(first, Y2039) && set_mtime_wide(second, Y2040));
    {
        TestClock clock(Y2041);
        ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 0), 3);
    }
    EXPECT_FALSE(exists(first)) << "the module trim did not trim";
    EXPECT_TRUE(exists(second));

    // The append-target lookup: today's file, last written a moment ago,
    // past 2038, takes the next record.
    remove_tree(root.log_root());
    make_dirs(root.module_dir("power"));
    const std::string today = root.module_dir("power") + "/power_battery_2041-01-01_000000.txt";
    write_text(today, "zero\r\n");
    ASSERT_TRUE(set_mtime_wide(today, Y2041 + 5));
    {
        TestClock clock(Y2041 + 10);
        ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 0), 3);
    }
    EXPECT_EQ(list_dir(root.module_dir("power")),
              std::vector<std::string>{"power_battery_2041-01-01_000000.txt"});
    EXPECT_EQ(read_text(today), "zero\r\none\r\n");
}

TEST_F(WidthsTest, FilesPastFourGibibytesAreCountedWhole) {
    set_limits_mb("1", "20000");
    make_dirs(root.module_dir("power"));
    const std::string big = root.module_dir("power") + "/power_battery_old.txt";
    if (!make_sparse(big, 5 * GIB)) GTEST_SKIP() << "the test root's file system holds no 5 GiB file";
    ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 0), 3);
    EXPECT_FALSE(exists(big)) << "the module trim did not count the 5 GiB file";
}

TEST_F(WidthsTest, RootTotalPastFourGibibytesPurges) {
    set_limits_mb("1", "4097");  // a root limit of 4 GiB + 1 MiB
    make_dirs(root.module_dir("older"));
    make_dirs(root.module_dir("newer"));
    if (!make_sparse(root.module_dir("older") + "/a.txt", 2 * GIB) ||
        !make_sparse(root.module_dir("newer") + "/a.txt", 2 * GIB + MIB)) {
        GTEST_SKIP() << "the test root's file system holds no 2 GiB file";
    }
    set_mtime(root.module_dir("older"), time(nullptr) - 2000);
    set_mtime(root.module_dir("newer"), time(nullptr) - 1000);
    ASSERT_EQ(write_file("power", "power_battery", "one", APPEND, 0), 3);
    EXPECT_FALSE(exists(root.module_dir("older")));
    EXPECT_TRUE(exists(root.module_dir("newer") + "/a.txt"));
}

TEST_F(WidthsTest, RoomTestPastFourGibibytes) {
    // A file limit of 5000 MiB, the latest file 2 bytes short of it: cut to
    // 32 bits its size would leave room for anything.
    struct row {
        const char* text;
        bool appended;
    };
    const row rows[] = {{"ab", true}, {"abc", false}};
    set_limits_mb("5000", "20000");
    const int64_t now = INT64_C(1767261600);  // 2026-01-01 10:00:00 UTC
    const std::string latest = root.module_dir("power") + "/power_battery_2026-01-01_090000.txt";
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        remove_tree(root.module_dir("power"));
        make_dirs(root.module_dir("power"));
        const uint64_t size = 5000 * MIB - 2;
        if (!make_sparse(latest, size)) GTEST_SKIP() << "the test root's file system holds no 5000 MiB file";
        set_mtime(latest, static_cast<time_t>(now - 3600));
        TestClock clock(now);
        const int length = static_cast<int>(strlen(r.text));
        ASSERT_EQ(write_file("power", "power_battery", r.text, APPEND, 0), length);
        EXPECT_EQ(list_dir(root.module_dir("power")).size(), r.appended ? 1u : 2u);
        EXPECT_EQ(size_of(latest), r.appended ? size + static_cast<uint64_t>(length) + 2 : size);
    }
}

TEST_F(WidthsTest, StoreOnAFileSystemOfMoreThanFourGibibytes) {
    // 4096 + 50 MiB free: a figure cut to 32 bits would be 50 MiB, below
    // the floor of 100.
    child_outcome outcome = run_on_tmpfs(root.path("/data"), "size=4146m", [&]() -> std::string {
        int n = write_file("power", "power_battery", "one", APPEND, 0);
        if (n != 3) return "write_file gave " + std::to_string(n) + " on a 4146 MiB file system";
        return "";
    });
    if (outcome.kind == child_outcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.kind, child_outcome::passed) << outcome.text;
}

}  // namespace
