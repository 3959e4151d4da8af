// Descriptor exhaustion: RLIMIT_NOFILE lowered step by step, from no free
// descriptor at all to enough for a whole record, with every entry point
// called at each step. Each call needs a few descriptors at once (root,
// module directory, scans, settings file, record file), so every place
// where one of them can fail is met on the way up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/fd_count.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// The (n+1)-th lowest descriptor number not in use.
int free_fd_number(int n) {
    for (int fd = 0;; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && n-- == 0) return fd;
    }
}

class DescriptorLimitTest : public FdLeakCheckedTest {
  protected:
    TestRoot root;
};

// Clean results at every limit: -1 (logged) or success from the writers,
// null or the value from the lookup; no descriptor left open by any call;
// all is well again once the limit is back.
TEST_F(DescriptorLimitTest, EveryEntryPointFailsCleanlyAndLeaksNothing) {
    write_text(root.app_settings(), shared_prefs({{"k", "7"}, {"file_size", "2"}}));
    KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
        problems p;
        LogCapture log;  // opened first: it needs descriptors of its own
        struct rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        auto limit = [&](rlim_t soft) {
            struct rlimit lim = saved;
            lim.rlim_cur = soft;
            setrlimit(RLIMIT_NOFILE, &lim);
        };
        const std::string app = root.app_settings();
        const std::string text = "record under a descriptor limit";
        int first_whole = -1;
        for (int extra = 0; extra <= 12; ++extra) {
            // New descriptors take the lowest free numbers, and must be
            // below the limit: `extra` free ones below it.
            const rlim_t soft = static_cast<rlim_t>(free_fd_number(extra));
            const std::string at = "limit +" + std::to_string(extra) + ": ";
            auto call = [&](const char* what, auto body) {
                int fds = count_open_fds();
                size_t messages = log.messages().size();
                limit(soft);
                auto result = body();
                limit(saved.rlim_cur);
                p.check(count_open_fds() == fds, at + what + " left descriptors open");
                return std::make_pair(result, log.messages().size() > messages);
            };
            auto [written, logged] = call("write_file", [&] {
                return write_file("power", "power_x", text.c_str(), 1, 0);
            });
            p.check(written == -1 || written == static_cast<int>(text.size()),
                    at + "write_file gave " + std::to_string(written));
            p.check(written != -1 || logged, at + "write_file gave -1 without a message");
            if (written > 0 && first_whole < 0) first_whole = extra;

            auto [data, data_logged] = call("write_data", [&] {
                return write_data("power", "power_x", text.c_str(), 1);
            });
            p.check(data == -1 || data == static_cast<int>(text.size()), at + "write_data gave " + std::to_string(data));
            p.check(data != -1 || data_logged, at + "write_data gave -1 without a message");

            const char* cmds[] = {"echo captured"};
            auto [cmd, cmd_logged] = call("write_cmd", [&] { return write_cmd("power", "power_x", cmds, 1, 0); });
            (void)cmd_logged;
            p.check(cmd == 0, at + "write_cmd gave " + std::to_string(cmd));

            auto [value, value_logged] = call("parse_xml", [&] {
                const char* v = parse_xml(app.c_str(), "k");
                return std::string(v ? v : "(null)");
            });
            (void)value_logged;
            p.check(value == "7" || value == "(null)", at + "parse_xml gave " + value);
            auto [on, on_logged] = call("needed_collection", [&] { return needed_collection("k"); });
            (void)on_logged;
            p.check(on == 1 || on == -1, at + "needed_collection gave " + std::to_string(on));
            auto [kind, kind_logged] = call("is_dir", [&] { return is_dir(root.log_root().c_str()); });
            (void)kind_logged;
            p.check(kind == 1 || extra == 0, at + "is_dir gave " + std::to_string(kind));

            if (extra == 0) {
                p.check(written == -1 && data == -1 && value == "(null)" && on == -1,
                        "with no descriptor free, a call succeeded");
            }
        }
        p.check(first_whole > 0, "no limit let a record through");
        p.check(write_file("power", "power_x", text.c_str(), 1, 0) == static_cast<int>(text.size()),
                "no record after the limit was restored");
        printf("descriptor limit: the first whole record needed %d free descriptors\n", first_whole);
        return p.text();
    }));
}

}  // namespace
