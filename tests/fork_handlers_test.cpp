// A client that forks from places a plain lock cannot survive: from its own
// pthread_atfork handlers that call the library (registered before the
// library loaded and after), and from a signal handler that interrupted
// one of its threads inside the library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "korvane_utils.h"
#include "settings/settings_lookup.h"
#include "support/child_deadline.h"
#include "support/child_run.h"
#include "support/leak_check_in_test_process.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr int FORKS = 30;


using parse_xml_fn = const char* (*)(const char*, const char*);

// What the client's fork handlers saw; written by the forking thread only.
parse_xml_fn g_parse_xml = nullptr;
std::string g_settings;
int g_bad_answers = 0;

void look_up() {
    const char* v = g_parse_xml(g_settings.c_str(), "k");
    if (!v || std::string(v) != "1") ++g_bad_answers;
}

// The handlers the client registers before it loads the library run around
// the library's own: prepare after it (prepare handlers run in reverse
// order), parent and child before it. Those registered after it, the other
// way round.
TEST(ForkHandlersTest, LibraryCallsInsideClientForkHandlersRun) {
    TestRoot root;
    g_settings = root.path("/settings.xml");
    write_text(g_settings, shared_prefs({{"k", "1"}}));
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            pthread_atfork(look_up, look_up, look_up);
            void* library = dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_LOCAL);
            if (!library) return std::string("dlopen: ") + dlerror();
            g_parse_xml = reinterpret_cast<parse_xml_fn>(dlsym(library, "parse_xml"));
            if (!g_parse_xml) return "no parse_xml";
            pthread_atfork(look_up, look_up, look_up);
            // Another thread keeps looking up, so that the lock is often
            // taken when a fork comes.
            std::atomic<bool> stop{false};
            std::thread busy([&] {
                while (!stop.load()) g_parse_xml(g_settings.c_str(), "k");
            });
            problems p;
            int hung = 0;
            for (int i = 0; i < FORKS && hung == 0; ++i) {
                pid_t child = fork();
                if (child == 0) _exit(g_bad_answers == 0 ? 0 : 1);
                if (child < 0) return "fork failed";
                std::string outcome = await_child(child);
                if (outcome == "child hung") ++hung;
                p.check(outcome.empty(), "fork " + std::to_string(i) + ": " + outcome);
            }
            stop.store(true);
            busy.join();
            p.check(g_bad_answers == 0, std::to_string(g_bad_answers) + " lookups in the parent's handlers failed");
            return p.text();
        },
        60));
}

// write_cmd from a fork handler would fork inside the fork: from a prepare
// or parent handler it recursed until the stack overflowed, from a child
// handler every child forked the next. It is refused (-1, no record) when
// the library's handlers have seen the fork begin: always for handlers
// registered before the library was loaded. A handler registered after it
// (so its prepare runs first, its parent and child last) may run its
// command once, but the write_cmd calls inside that command's own fork are
// refused, so nothing recurses. The calls' results, from every process,
// go to a shared page.
enum class handler_kind { prepare, parent, child };

struct handler_results {
    std::atomic<int> count;
    int results[16];
};
handler_results* g_handler_results = nullptr;

using write_cmd_fn = int (*)(const char*, const char*, const char* const*, int, int);
write_cmd_fn g_write_cmd = nullptr;
const char* const ECHO[] = {"echo hi"};

void run_command() {
    int i = g_handler_results->count.fetch_add(1);
    int result = g_write_cmd("power", "power_cmd", ECHO, 1, 0);
    if (i < 16) g_handler_results->results[i] = result;
}

void register_handler(handler_kind kind) {
    pthread_atfork(kind == handler_kind::prepare ? run_command : nullptr,
                   kind == handler_kind::parent ? run_command : nullptr,
                   kind == handler_kind::child ? run_command : nullptr);
}

struct handler_case {
    handler_kind kind;
    bool before_library;
    std::vector<int> results;  // of the handler's calls, in order
};

const handler_case HANDLER_CASES[] = {
    {handler_kind::prepare, true, {-1}},
    {handler_kind::parent, true, {-1}},
    {handler_kind::child, true, {-1}},
    {handler_kind::prepare, false, {0, -1}},
    {handler_kind::parent, false, {0, -1}},
    {handler_kind::child, false, {0, -1}},
};

TEST(ForkHandlersTest, WriteCmdInsideForkHandlersNeverForksWithoutEnd) {
    TestRoot root;
    make_dirs(root.module_dir("power"));
    for (const handler_case& c : HANDLER_CASES) {
        SCOPED_TRACE("handler " + std::to_string(static_cast<int>(c.kind)) +
                     (c.before_library ? ", registered before the library" : ", after"));
        void* page = mmap(nullptr, sizeof(handler_results), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        g_handler_results = new (page) handler_results{};
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                // Before: the production library, loaded after the handler
                // (it would write under /data/plog, but refuses first);
                // after: the test's own, loaded at start.
                if (c.before_library) {
                    register_handler(c.kind);
                    void* library = dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_LOCAL);
                    if (!library) return std::string("dlopen: ") + dlerror();
                    g_write_cmd = reinterpret_cast<write_cmd_fn>(dlsym(library, "write_cmd"));
                    if (!g_write_cmd) return "no write_cmd";
                } else {
                    g_write_cmd = write_cmd;
                    register_handler(c.kind);
                }
                pid_t child = fork();
                if (child == 0) _exit(0);
                if (child < 0) return "fork failed";
                return await_child(child);
            },
            60));
        int count = g_handler_results->count.load();
        std::vector<int> got(g_handler_results->results,
                             g_handler_results->results + std::min(count, 16));
        EXPECT_EQ(got, c.results);
        std::string text;
        for (const std::string& name : list_dir(root.module_dir("power"))) {
            text += read_text(root.module_dir("power") + "/" + name);
        }
        size_t runs = std::count(c.results.begin(), c.results.end(), 0);
        size_t records = 0;
        for (size_t at = text.find("cmd: echo hi"); at != std::string::npos;
             at = text.find("cmd: echo hi", at + 1)) {
            ++records;
        }
        EXPECT_EQ(records, runs) << text;
        remove_tree(root.module_dir("power"));
        make_dirs(root.module_dir("power"));
        munmap(page, sizeof(handler_results));
    }
}

// The thread the signal interrupts, and what its calls gave.
std::atomic<int> g_busy_calls{0};
std::atomic<int> g_busy_failures{0};
std::atomic<pid_t> g_signal_child{0};

void fork_from_handler(int) {
    int saved = errno;
    pid_t child = fork();
    if (child == 0) {
        // The library in the child: its locks free, or held by this very
        // thread's interrupted call, which goes on when the handler returns.
        int ok = korvane::needed_collection("1001") == 1 &&
                 korvane::write_data("power", "power_child", "child", 0) == 5;
        _exit(ok ? 0 : 1);
    }
    g_signal_child.store(child);
    errno = saved;
}

TEST(ForkHandlersTest, ForkFromSignalHandlerInsideALibraryCallGoesThrough) {
    TestRoot root;
    write_text(root.app_settings(), shared_prefs({{"file_size", "4"}, {"1001", "1"}}));
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            struct sigaction sa = {};
            sa.sa_handler = fork_from_handler;
            sigaction(SIGUSR1, &sa, nullptr);
            std::atomic<bool> stop{false};
            const int calls_at_start = g_busy_calls.load();
            std::thread busy([&] {
                while (!stop.load()) {
                    bool ok = (g_busy_calls.load() % 2 == 0)
                                  ? korvane::write_data("power", "power_busy", "busy", 1) == 4
                                  : korvane::needed_collection("1001") == 1;
                    if (!ok) ++g_busy_failures;
                    ++g_busy_calls;
                }
            });
            problems p;
            // The first signal only once the thread is making calls: one
            // that lands in its start (inside a sanitizer's own thread set-up,
            // holding its allocator's lock) would fork a child that waits for
            // that lock.
            while (g_busy_calls.load() == calls_at_start) sched_yield();
            for (int i = 0; i < FORKS; ++i) {
                int calls_before = g_busy_calls.load();
                struct timespec pause = {0, 300 * 1000};
                nanosleep(&pause, nullptr);
                g_signal_child.store(0);
                pthread_kill(busy.native_handle(), SIGUSR1);
                // The handler has forked once the child is named; the
                // interrupted call then goes on to its end.
                int waited_ms = 0;
                while (g_signal_child.load() == 0 && waited_ms++ < CHILD_DEADLINE_MS) usleep(1000);
                pid_t child = g_signal_child.load();
                if (child <= 0) {
                    p.add("fork " + std::to_string(i) + ": the handler's fork did not return");
                    break;
                }
                std::string outcome = await_child(child);
                p.check(outcome.empty(), "fork " + std::to_string(i) + ": " + outcome);
                waited_ms = 0;
                while (g_busy_calls.load() <= calls_before + 1 && waited_ms++ < CHILD_DEADLINE_MS) {
                    usleep(1000);
                }
                if (g_busy_calls.load() <= calls_before + 1) {
                    p.add("fork " + std::to_string(i) + ": the interrupted thread did not go on");
                    break;
                }
            }
            stop.store(true);
            busy.join();
            p.check(g_busy_failures.load() == 0,
                    std::to_string(g_busy_failures.load()) + " calls of the interrupted thread failed");
            return p.text();
        },
        60));
}

// A fork waits for no lookup: the library's handlers never wait. The
// client's handlers registered after the library run before its prepare
// handler and after its parent handler; the lookups that end between the
// two are those the other threads finish while the fork runs. A fork that
// waited behind lookups (as when new ones could start while it waited)
// counts thousands.
std::atomic<int> g_lookups_done{0};
int g_done_at_prepare = 0;
int g_most_waited_for = 0;

void note_prepare() { g_done_at_prepare = g_lookups_done.load(); }
void note_parent() {
    int waited_for = g_lookups_done.load() - g_done_at_prepare;
    if (waited_for > g_most_waited_for) g_most_waited_for = waited_for;
}

TEST(ForkHandlersTest, ForkWaitsForNoLookup) {
    TestRoot root;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 12000; ++i) entries.push_back({"pad" + std::to_string(i), std::to_string(i)});
    entries.push_back({"1001", "1"});
    write_text(root.app_settings(), shared_prefs(entries));  // about 1 MB
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            pthread_atfork(note_prepare, note_parent, nullptr);
            std::atomic<bool> stop{false};
            std::vector<std::thread> busy;
            for (int t = 0; t < 4; ++t) {
                busy.emplace_back([&] {
                    while (!stop.load()) {
                        korvane::needed_collection("1001");
                        ++g_lookups_done;
                    }
                });
            }
            problems p;
            for (int i = 0; i < FORKS; ++i) {
                usleep(2000);
                pid_t child = fork();
                if (child == 0) _exit(0);
                if (child < 0) return "fork failed";
                p.check(await_child(child).empty(), "child " + std::to_string(i));
            }
            stop.store(true);
            for (auto& t : busy) t.join();
            // Those that end while the fork runs: the busy threads' lookups
            // run at once now, so on a loaded machine a few each (and each
            // one's last, counted late).
            p.check(g_most_waited_for <= 16,
                    "a fork waited for " + std::to_string(g_most_waited_for) + " lookups");
            return p.text();
        },
        120));
}

}  // namespace
