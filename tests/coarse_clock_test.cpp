// The quota passes under a coarse clock: this program's time() lags the
// real clock by COARSE_LAG_MS, as glibc's coarse time() lags the file
// system's fine-grained stamps just past a second boundary (by up to a
// tick there; widened here so that the case comes every time).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/record_writer.h"
#include "support/file_tree.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr long COARSE_LAG_MS = 300;

}  // namespace

extern "C" time_t time(time_t* out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long ns = now.tv_nsec - COARSE_LAG_MS * 1000000L;
    time_t seconds = now.tv_sec + (ns < 0 ? -1 : 0);
    if (out) *out = seconds;
    return seconds;
}

namespace {

// Waits until the file system stamps new entries with a second the coarse
// clock has not reached yet. False when that never came.
bool wait_until_just_past_a_second(const std::string& probe) {
    for (int tries = 0; tries < 2000; ++tries) {
        write_text(probe, "probe");
        struct stat st;
        if (stat(probe.c_str(), &st) != 0) return false;
        if (st.st_mtim.tv_sec > time(nullptr)) return true;
        usleep(1000);
    }
    return false;
}

std::vector<std::string> files_of(const std::string& dir) {
    return exists(dir) ? list_dir(dir) : std::vector<std::string>{};
}

TEST(CoarseClockTest, WritesOwnNewEntriesAreNeverTakenForOldOnes) {
    struct Case {
        const char* what;
        const char* settings_key;  // the limit the store reaches
        std::vector<Node> store;
        const char* module;  // written to
        int records;         // written one after another
        std::vector<std::string> gone;
    };
    const time_t hour_ago = ::time(nullptr) - HOUR;
    const Case cases[] = {
        {"the purge, a new module in a store over its root limit", "dir_size",
         {file_node("old/old_x.txt", MiB), dir_node("old", hour_ago)}, "new", 1, {"old"}},
        // The first record starts a file, which brings the module to its
        // limit; the trim before the second takes the old file, not it.
        {"the trim, a file just started in a module at its limit", "file_size",
         {file_node("full/full_a.txt", MiB - 8, hour_ago)}, "full", 2, {"full/full_a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRoot root;
        write_text(root.app_settings(), shared_prefs({{c.settings_key, "1"}}));
        build_tree(root, root.log_root(), c.store);
        ASSERT_TRUE(wait_until_just_past_a_second(root.path("/probe")))
            << "the file system never stamped ahead of the coarse clock";

        std::string file_name = std::string(c.module) + "_new";
        for (int i = 0; i < c.records; ++i) {
            EXPECT_EQ(korvane::write_file(c.module, file_name.c_str(), "record", 1, 0), 6);
        }
        for (const std::string& path : c.gone) {
            EXPECT_FALSE(exists(root.log_root() + "/" + path)) << path << " is the oldest";
        }
        std::string expected;
        for (int i = 0; i < c.records; ++i) expected += "record\r\n";
        bool found = false;
        for (const std::string& name : files_of(root.module_dir(c.module))) {
            if (name.rfind(file_name, 0) == 0) {
                found = true;
                EXPECT_EQ(read_text(root.module_dir(c.module) + "/" + name), expected);
            }
        }
        EXPECT_TRUE(found) << "the record written is kept";
    }
}

}  // namespace
