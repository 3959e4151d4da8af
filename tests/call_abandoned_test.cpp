// A call its thread never finishes as it began: cancelled by a watchdog
// (pthread_cancel) at a cancellation point inside it, jumped out of by a
// signal handler (siglongjmp), or stopped for good inside a signal handler.
// No later call of any thread, and no fork, may hang behind it. The moment
// comes from the fault seam: the watchdog's act runs inside the call's
// own read of the settings file, or its writev of the record.
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "korvane_utils.h"
#include "support/child_run.h"
#include "support/fault_seam.h"
#include "support/fd_count.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr int TRIALS = 6;  // more than the library's parser regions
constexpr unsigned HANG_GUARD_S = 60;

enum class act { cancel, jump, park };

sigjmp_buf g_jump;
std::atomic<bool> g_parked{false};
std::atomic<bool> g_unpark{false};

void cancel_self() { pthread_cancel(pthread_self()); }
void signal_self() { pthread_kill(pthread_self(), SIGUSR2); }
void jump_out(int) { siglongjmp(g_jump, 1); }
void park(int) {
    g_parked.store(true);
    while (!g_unpark.load()) {
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

const char* const ECHO[] = {"echo hi"};

// Each trial's own record file: the descriptor of a record jumped out of
// stays open, and with it that file's append lock (see the header).
char g_trial_file[32] = "power_a";

struct abandoned_call {
    const char* what;
    bool on_settings;  // the seam watches the settings file's directory, else the module's
    seam_call call;
    int (*run)();
    int expected;  // when the call runs to its end
};

const abandoned_call CALLS[] = {
    {"write_data, its lookup's read", true, seam_call::read,
     [] { return write_data("power", g_trial_file, "busy", 0); }, 4},
    {"write_data, its record's writev", false, seam_call::writev,
     [] { return write_data("power", g_trial_file, "busy", 0); }, 4},
    {"needed_collection, its read", true, seam_call::read,
     [] { return needed_collection("1001"); }, 1},
    {"write_cmd, its first record's writev", false, seam_call::writev,
     [] { return write_cmd("power", g_trial_file, ECHO, 1, 0); }, 0},
};

struct trial {
    const abandoned_call* call;
    act how;
    int result = -2;
    bool jumped = false;
};

void* run_trial(void* arg) {
    trial& t = *static_cast<trial*>(arg);
    if (sigsetjmp(g_jump, 1) == 0) {
        t.result = t.call->run();
    } else {
        t.jumped = true;
        // The same thread calls again after its jump.
        t.result = t.call->run();
    }
    pthread_testcancel();
    return nullptr;
}

// What a later call of another thread, and a child forked now, give.
std::string later_calls_work() {
    problems p;
    p.check(write_data("power", "power_b", "after", 0) == 5, "a later record failed");
    p.check(needed_collection("1001") == 1, "a later lookup failed");
    pid_t child = fork();
    if (child == 0) {
        _exit(write_data("power", "power_c", "child", 0) == 5 && needed_collection("1001") == 1
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    p.check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a child's calls failed");
    return p.text();
}

std::string abandon(const TestRoot& root, const abandoned_call& call, act how) {
    std::string settings_dir = root.app_settings().substr(0, root.app_settings().rfind('/'));
    problems p;
    for (int i = 0; i < TRIALS; ++i) {
        std::string at = std::string(call.what) + ", trial " + std::to_string(i) + ": ";
        snprintf(g_trial_file, sizeof g_trial_file, "power_a%d", i);
        int fds_before = count_open_fds();
        trial t{&call, how};
        pthread_t thread;
        {
            FaultSeam seam(call.on_settings ? settings_dir : root.module_dir("power"),
                           {run_before_nth(call.call, 1, how == act::cancel ? cancel_self
                                                                            : signal_self)});
            g_parked.store(false);
            g_unpark.store(false);
            pthread_create(&thread, nullptr, run_trial, &t);
            if (how == act::park) {
                // The parked thread stays inside its call while others call
                // (once it is there: the seam acts on the first call made).
                while (!g_parked.load()) {
                    struct timespec pause = {0, 1000 * 1000};
                    nanosleep(&pause, nullptr);
                }
                std::string meanwhile = later_calls_work();
                if (!meanwhile.empty()) p.add(at + "while stopped: " + meanwhile);
                g_unpark.store(true);
            }
            void* outcome = nullptr;
            pthread_join(thread, &outcome);
            if (how == act::cancel) {
                p.check(outcome == PTHREAD_CANCELED, at + "the thread was not cancelled");
                // The call ran to its end first, and left nothing open.
                p.check(count_open_fds() == fds_before, at + "descriptors left open");
            }
            if (how == act::jump) p.check(t.jumped, at + "the signal did not come inside the call");
            p.check(t.result == call.expected, at + "the call gave " + std::to_string(t.result));
        }
        std::string later = later_calls_work();
        if (!later.empty()) p.add(at + later);
    }
    return p.text();
}

class CallAbandonedTest : public ::testing::TestWithParam<act> {
  protected:
    void SetUp() override {
        make_dirs(root.module_dir("power"));
        write_text(root.app_settings(), shared_prefs({{"1001", "1"}}));
    }
    TestRoot root;
};

TEST_P(CallAbandonedTest, LaterCallsAndForksGoOn) {
    for (const abandoned_call& call : CALLS) {
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                struct sigaction sa = {};
                sa.sa_handler = GetParam() == act::park ? park : jump_out;
                sigaction(SIGUSR2, &sa, nullptr);
                return abandon(root, call, GetParam());
            },
            HANG_GUARD_S));
    }
}

INSTANTIATE_TEST_SUITE_P(Acts, CallAbandonedTest,
                         ::testing::Values(act::cancel, act::jump, act::park),
                         [](const ::testing::TestParamInfo<act>& info) {
                             switch (info.param) {
                                 case act::cancel: return std::string("Cancelled");
                                 case act::jump: return std::string("JumpedOut");
                                 case act::park: return std::string("StoppedInside");
                             }
                             return std::string();
                         });

}  // namespace
