// Forks whose handlers must not wait for a call in progress, under a fork
// that locks its handler list as bionic does (support/atfork_lock_shim.h):
//   - the client's own handlers take a mutex that a logging thread holds
//     around its library calls (registered before the library is loaded,
//     as a runtime does before it loads a JNI library);
//   - a signal handler forks while its thread is inside a call, and another
//     thread forks at the same moment (a plain fork, or write_cmd's own):
//     the signal comes from that fork's prepare handler.
// Each case makes many forks; a fork or child that deadlocks never ends,
// and only that misses the deadlines.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "korvane_utils.h"
#include "support/atfork_lock_shim.h"
#include "support/child_deadline.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr int FORKS = 40;
constexpr unsigned HANG_GUARD_S = 120;


pthread_mutex_t g_client_mutex = PTHREAD_MUTEX_INITIALIZER;
void take_client_mutex() { pthread_mutex_lock(&g_client_mutex); }
void give_client_mutex() { pthread_mutex_unlock(&g_client_mutex); }

using parse_xml_fn = const char* (*)(const char*, const char*);

TEST(ForkNoWaitTest, ClientHandlersTakeAMutexHeldAroundLibraryCalls) {
    TestRoot root;
    std::string settings = root.path("/settings.xml");
    write_text(settings, shared_prefs({{"k", "1"}}));
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            pthread_atfork(take_client_mutex, give_client_mutex, give_client_mutex);
            void* library = dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_LOCAL);
            if (!library) return std::string("dlopen: ") + dlerror();
            auto parse = reinterpret_cast<parse_xml_fn>(dlsym(library, "parse_xml"));
            if (!parse) return "no parse_xml";
            std::atomic<bool> stop{false};
            std::thread logger([&] {
                while (!stop.load()) {
                    pthread_mutex_lock(&g_client_mutex);
                    parse(settings.c_str(), "k");
                    pthread_mutex_unlock(&g_client_mutex);
                }
            });
            problems p;
            for (int i = 0; i < FORKS && p.text().empty(); ++i) {
                pid_t child = fork();
                if (child == 0) {
                    const char* v = parse(settings.c_str(), "k");
                    _exit(v && std::string(v) == "1" ? 0 : 1);
                }
                if (child < 0) return "fork failed";
                std::string outcome = await_child(child);
                p.check(outcome.empty(), "fork " + std::to_string(i) + ": " + outcome);
            }
            stop.store(true);
            logger.join();
            return p.text();
        },
        HANG_GUARD_S));
}

// The thread the signal interrupts inside its calls, and its handler's child.
std::atomic<pid_t> g_handler_child{0};
std::atomic<long> g_busy_calls{0};
std::atomic<int> g_busy_failures{0};

void fork_in_handler(int) {
    int saved = errno;
    pid_t child = fork();
    if (child == 0) {
        _exit(needed_collection("1001") == 1 && write_data("power", "power_child", "child", 0) == 5
                  ? 0
                  : 1);
    }
    g_handler_child.store(child);
    errno = saved;
}

const char* const ECHO[] = {"echo hi"};

// Registered after the library, so it runs before the library's prepare
// handler: the signal reaches the busy thread while the other fork holds
// the handler list.
std::atomic<bool> g_signal_at_prepare{false};
pthread_t g_busy_thread;
void signal_busy_thread() {
    if (g_signal_at_prepare.load() && !pthread_equal(pthread_self(), g_busy_thread)) {
        g_signal_at_prepare.store(false);
        pthread_kill(g_busy_thread, SIGUSR1);
    }
}

enum class other_fork { plain, write_cmds_own };

class ForkRaceTest : public ::testing::TestWithParam<other_fork> {};

TEST_P(ForkRaceTest, SignalHandlerForksWhileAnotherThreadForks) {
    if (!atfork_lock_shim_active()) GTEST_SKIP() << "the fork shim is off under ThreadSanitizer";
    TestRoot root;
    make_dirs(root.module_dir("power"));
    write_text(root.app_settings(), shared_prefs({{"1001", "1"}}));
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            struct sigaction sa = {};
            sa.sa_handler = fork_in_handler;
            sigaction(SIGUSR1, &sa, nullptr);
            std::atomic<bool> stop{false};
            std::thread busy([&] {
                while (!stop.load()) {
                    bool ok = g_busy_calls.load() % 2 == 0
                                  ? needed_collection("1001") == 1
                                  : write_data("power", "power_busy", "busy", 0) == 4;
                    if (!ok) ++g_busy_failures;
                    ++g_busy_calls;
                }
            });
            g_busy_thread = busy.native_handle();
            pthread_atfork(signal_busy_thread, nullptr, nullptr);
            problems p;
            for (int i = 0; i < FORKS && p.text().empty(); ++i) {
                std::string at = "fork " + std::to_string(i) + ": ";
                g_handler_child.store(0);
                g_signal_at_prepare.store(true);
                if (GetParam() == other_fork::plain) {
                    pid_t child = fork();
                    if (child == 0) _exit(0);
                    p.check(await_child(child).empty(), at + "the other fork's child");
                } else {
                    p.check(write_cmd("power", "power_cmd", ECHO, 1, 0) == 0, at + "write_cmd");
                }
                int waited_ms = 0;
                while (g_handler_child.load() == 0 && waited_ms++ < CHILD_DEADLINE_MS) usleep(1000);
                pid_t child = g_handler_child.load();
                if (child <= 0) {
                    p.add(at + "the handler's fork did not return");
                    break;
                }
                std::string outcome = await_child(child);
                p.check(outcome.empty(), at + "the handler's child: " + outcome);
            }
            stop.store(true);
            busy.join();
            p.check(g_busy_failures.load() == 0,
                    std::to_string(g_busy_failures.load()) + " calls of the interrupted thread failed");
            return p.text();
        },
        HANG_GUARD_S));
}

INSTANTIATE_TEST_SUITE_P(OtherForks, ForkRaceTest,
                         ::testing::Values(other_fork::plain, other_fork::write_cmds_own),
                         [](const ::testing::TestParamInfo<other_fork>& info) {
                             return std::string(info.param == other_fork::plain ? "PlainFork"
                                                                                : "WriteCmdsFork");
                         });

}  // namespace
