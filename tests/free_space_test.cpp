/*
 * Checks that a write is refused when the data partition has too little free space or cannot be
 * queried, by comparing the result, the exact messages and what is left on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_root.h"

using korvane::write_file;
using namespace korvane_test;

namespace {

TEST(FreeSpaceTest, MoreThanOneHundredFreeMegabytesAreNeededToWrite) {
    TestRoot root;
    struct Case {
        int size_mb;
        int expected_result;
        const char* expected_message;  // null: none
    };
    // 101 and 100 sit on either side of the limit: exactly 100 MB free is still refused.
    const Case cases[] = {
        {101, 1, nullptr},
        {100, -1, "/data free space is 100 (less than 100 ) MB\n"},
        {50, -1, "/data free space is 50 (less than 100 ) MB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_mb);
        std::string options = "size=" + std::to_string(c.size_mb) + "m,mode=0755";
        KORVANE_EXPECT_CHILD(run_on_tmpfs(root.path("/data"), options, [&]() -> std::string {
            LogCapture log;
            int result = write_file("power", "power_battery", "x", 1, 0);
            if (result != c.expected_result) return "result " + std::to_string(result);
            // Stays empty for a null message, so an accepted write must log nothing at all.
            std::vector<std::string> expected;
            if (c.expected_message) expected.push_back(c.expected_message);
            if (log.messages() != expected) return "messages: " + log.all();
            // The space check has to come before any directory is created.
            if (result == -1 && exists(root.log_root())) return "a refused call created the root";
            return "";
        }));
    }
}

TEST(FreeSpaceTest, DataPartitionThatCannotBeQueriedRefusesTheWrite) {
    TestRoot root;
    // With the directory gone, statfs fails with ENOENT, whose text ends the expected message.
    remove_tree(root.path("/data"));
    LogCapture log;
    EXPECT_EQ(write_file("power", "power_battery", "x", 1, 0), -1);
    EXPECT_EQ(log.all(), "statfs " + root.path("/data") + " fail No such file or directory\n");
}

}  // namespace
