// A client that closed its standard input, output or error (a daemon that
// detached): the library's descriptors must never take those numbers, or
// the lookup's messages to standard output would go into a command's pipe
// (and come back as its output) or into a record file.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "settings/settings_lookup.h"
#include "store/record_writer.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

std::string module_text(const TestRoot& root, const std::string& module) {
    std::string text;
    for (const std::string& name : list_dir(root.module_dir(module))) {
        text += read_text(root.module_dir(module) + "/" + name);
    }
    return text;
}

TEST(ClosedStandardFdsTest, NoDescriptorOfTheLibraryTakesAStandardOnesNumber) {
    struct row {
        const char* what;
        std::vector<int> closed;
    };
    const row rows[] = {
        {"standard output closed", {1}},
        {"standard input closed", {0}},
        {"standard error closed", {2}},
        {"all three closed", {0, 1, 2}},
        {"input and output closed", {0, 1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TestRoot root;
        write_text(root.app_settings(), shared_prefs({{"file_size", "2"}}));
        // The command leaves the settings file not well formed: from its
        // output on, every lookup has a message for standard output, while
        // the command's pipe is open.
        const std::string spoil =
            "printf '<map><string' > '" + root.app_settings() + "'; echo out";
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                problems found;
                for (int fd : r.closed) close(fd);
                const char* cmds[] = {spoil.c_str(), "cat"};
                found.check(korvane::write_cmd("power", "power_cmd", cmds, 2, 0) == 0,
                            "write_cmd failed");
                found.check(korvane::write_data("power", "power_data", "record", 0) == 6,
                            "write_data failed");
                found.check(korvane::parse_xml(root.app_settings().c_str(), "file_size") == nullptr,
                            "the settings file read as well formed");
                for (int fd : r.closed) {
                    found.check(fcntl(fd, F_GETFD) == -1 && errno == EBADF,
                                "descriptor " + std::to_string(fd) + " left open");
                }
                // Only what the commands printed: "cat" reads /dev/null, never
                // a descriptor of the library; no message of the lookup.
                std::string text = module_text(root, "power");
                found.check(text == "cmd: " + spoil + "\r\nout\r\ncmd: cat\r\nrecord\r\n",
                            "records:\n" + text);
                return found.text();
            },
            60));
    }
}

}  // namespace
