#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/test_root.h"

using korvane::write_file;
using namespace korvane_test;

namespace {

// Runs `body` in a child process with a mount namespace of its own, where
// a tmpfs of `size_mb` megabytes stands at the root's data partition.
// Returns what the child reports: empty when all went as expected.
template <typename Body>
std::string in_sized_data_partition(const TestRoot& root, int size_mb, Body body) {
    int report[2];
    if (pipe(report) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string problem;
        std::string options = "size=" + std::to_string(size_mb) + "m,mode=0755";
        if (unshare(CLONE_NEWNS) != 0) {
            problem = std::string("unshare: ") + strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = std::string("making mounts private: ") + strerror(errno);
        } else if (mount("tmpfs", root.path("/data").c_str(), "tmpfs", 0, options.c_str()) != 0) {
            problem = std::string("mount tmpfs: ") + strerror(errno);
        } else {
            problem = body();
        }
        ssize_t ignored = write(report[1], problem.data(), problem.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "child died";
    return text;
}

TEST(FreeSpaceTest, MoreThanOneHundredFreeMegabytesAreNeededToWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a sized tmpfs in a private namespace";
    TestRoot root;
    struct Case {
        int size_mb;
        int expected_result;
        const char* expected_message;  // null: none
    };
    const Case cases[] = {
        {101, 1, nullptr},
        {100, -1, "/data free space is 100 (less than 100 ) MB\n"},
        {50, -1, "/data free space is 50 (less than 100 ) MB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_mb);
        std::string problem = in_sized_data_partition(root, c.size_mb, [&]() -> std::string {
            LogCapture log;
            int result = write_file("power", "power_battery", "x", 1, 0);
            if (result != c.expected_result) return "result " + std::to_string(result);
            std::vector<std::string> expected;
            if (c.expected_message) expected.push_back(c.expected_message);
            if (log.messages() != expected) return "messages: " + log.all();
            if (result == -1 && exists(root.log_root())) return "a refused call created the root";
            return "";
        });
        EXPECT_EQ(problem, "");
    }
}

TEST(FreeSpaceTest, DataPartitionThatCannotBeQueriedRefusesTheWrite) {
    TestRoot root;
    remove_tree(root.path("/data"));
    LogCapture log;
    EXPECT_EQ(write_file("power", "power_battery", "x", 1, 0), -1);
    EXPECT_EQ(log.all(), "statfs " + root.path("/data") + " fail No such file or directory\n");
}

}  // namespace
