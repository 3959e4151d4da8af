// A client that forks while another of its threads is inside the library:
// the child holds copies of whatever the library had taken at that moment,
// and must still end (exit() runs the thread-exit destructors) and write.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "settings/settings_lookup.h"
#include "support/child_deadline.h"
#include "support/leak_check_in_test_process.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr int FORKS = 40;

enum class child_does { exits, writes_then_exits, looks_up_then_exits };

struct fork_tally {
    int ended = 0;
    int hung = 0;
    int failed = 0;  // ended, but not with status 0
};

// Waits up to the deadline for `child` and counts how it ended; a child
// still running then is counted as hung and killed.
void await(pid_t child, fork_tally* tally) {
    switch (await_child_end(child)) {
        case child_end::exited_0: ++tally->ended; break;
        case child_end::failed: ++tally->failed; break;
        case child_end::hung: ++tally->hung; break;
    }
}

class ClientForkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        make_dirs(root.path("/data/data/com.hmx.zuli.logsystem/shared_prefs"));
        // A settings file makes every quota pass a real parse under the lock.
        write_text(root.app_settings(), shared_prefs({{"file_size", "4"}, {"dir_size", "50"},
                                                      {"1001", "1"}}));
    }

    // Forks FORKS times while a thread writes records (or looks settings
    // up) without pause; each child does `what` and exits.
    fork_tally fork_under_load(child_does what, bool busy_with_lookups) {
        // The forking thread has a result buffer of its own, which exit()
        // hands back.
        EXPECT_EQ(korvane::needed_collection("1001"), 1);
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            while (!stop.load()) {
                if (busy_with_lookups) {
                    korvane::needed_collection("1001");
                } else {
                    korvane::write_data("power", "power_load", "a record of the busy thread", 1);
                }
            }
        });
        fork_tally tally;
        for (int i = 0; i < FORKS; ++i) {
            // Let the busy thread get well into its next call.
            struct timespec pause = {0, 300 * 1000};
            nanosleep(&pause, nullptr);
            fflush(nullptr);
            pid_t child = fork();
            if (child == 0) {
                int ok = 0;
                if (what == child_does::writes_then_exits) {
                    ok = korvane::write_data("power", "power_child", "child", 0) == 5 ? 0 : 1;
                } else if (what == child_does::looks_up_then_exits) {
                    ok = korvane::needed_collection("1001") == 1 ? 0 : 1;
                }
                exit(ok);
            }
            if (child < 0) {
                ADD_FAILURE() << "fork failed";
                break;
            }
            await(child, &tally);
        }
        stop.store(true);
        busy.join();
        return tally;
    }

    TestRoot root;
};

TEST_F(ClientForkTest, ChildrenForkedDuringLibraryCallsEndAndWrite) {
    struct Case {
        const char* what;
        child_does child;
        bool busy_with_lookups;
    };
    const Case cases[] = {
        {"child exits, parent thread writing", child_does::exits, false},
        {"child writes a record, parent thread writing", child_does::writes_then_exits, false},
        {"child exits, parent thread looking up", child_does::exits, true},
        {"child looks up, parent thread looking up", child_does::looks_up_then_exits, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fork_tally tally = fork_under_load(c.child, c.busy_with_lookups);
        printf("%s: %d of %d children ended, %d hung, %d failed\n", c.what, tally.ended, FORKS,
               tally.hung, tally.failed);
        EXPECT_EQ(tally.hung, 0) << "children still running after " << CHILD_DEADLINE_MS << " ms";
        EXPECT_EQ(tally.failed, 0);
        EXPECT_EQ(tally.ended, FORKS);
    }
}

}  // namespace
