// The library's calls take nothing from the C library's allocator, even a
// thread's first call and a record that meets a quota: a signal handler
// may fork while its thread is inside any of them, and every fork takes
// the allocator's locks.
//
// The program's own malloc, calloc and realloc count the allocations of a
// thread that asks to be counted and hand every request to glibc's
// allocator (__libc_*), so this program runs on glibc only and not under a
// sanitizer that brings an allocator of its own.
#include <gtest/gtest.h>
#include <stddef.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "support/file_tree.h"
#include "support/test_root.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {
thread_local bool t_counted = false;
std::atomic<int> g_allocations{0};

void count_one() {
    if (t_counted) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
    count_one();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    count_one();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
    count_one();
    return __libc_realloc(p, size);
}

using namespace korvane_test;

namespace {

// Runs `calls` as the first library calls of a new thread, counting what
// that thread allocates while they run.
int allocations_of_first_calls(const std::function<void()>& calls) {
    g_allocations.store(0);
    std::thread t([&] {
        t_counted = true;
        calls();
        t_counted = false;
    });
    t.join();
    return g_allocations.load();
}

}  // namespace

TEST(HeapFreeCallsTest, NoCallOfANewThreadAllocates) {
    struct Case {
        const char* what;
        std::function<void(const TestRoot&)> prepare;
        std::function<void()> calls;  // counted; what they return is kept for `check`
        std::function<void(const TestRoot&)> check;
    };
    const char* const cmds[] = {"echo hi"};
    std::string settings;
    std::string log_root;
    std::vector<int> results;
    results.reserve(8);
    const char* value = nullptr;
    auto results_are = [&](std::vector<int> expected) {
        return [&results, expected](const TestRoot&) { EXPECT_EQ(results, expected); };
    };
    const std::vector<Case> cases = {
        {"a record into a new module, then appended to its file", nullptr,
         [&] {
             results.push_back(write_data("power", "power_battery", "first", 1));
             results.push_back(write_data("power", "power_battery", "second", 1));
             results.push_back(write_file("power", nullptr, "third", 0, 0));
         },
         results_are({5, 6, 5})},
        {"the settings: a lookup's result, a collection switch, a directory test", nullptr,
         [&] {
             value = parse_xml(settings.c_str(), "1001");
             results.push_back(needed_collection("1001"));
             results.push_back(is_dir(log_root.c_str()));
         },
         [&](const TestRoot&) {
             EXPECT_STREQ(value, "1");
             EXPECT_EQ(results, std::vector<int>({1, 1}));
         }},
        {"a record into a module at its limit (the trim's candidate list)",
         [](const TestRoot& root) {
             build_tree(root, root.module_dir("power"),
                        {file_node("a.txt", MiB / 2, 1000), file_node("b.txt", MiB / 2, 2000)});
         },
         [&] { results.push_back(write_data("power", "power_battery", "over", 0)); },
         [&](const TestRoot& root) {
             EXPECT_EQ(results, std::vector<int>({4}));
             EXPECT_FALSE(exists(root.module_dir("power") + "/a.txt"));
             EXPECT_TRUE(exists(root.module_dir("power") + "/b.txt"));
         }},
        {"a record into a root over its limit (the purge)",
         [](const TestRoot& root) {
             build_tree(root, root.log_root(),
                        {file_node("old/a.txt", 25 * MiB, 1000), dir_node("old", 1000)});
         },
         [&] { results.push_back(write_data("power", "power_battery", "over", 0)); },
         [&](const TestRoot& root) {
             EXPECT_EQ(results, std::vector<int>({4}));
             EXPECT_FALSE(exists(root.module_dir("old")));
         }},
        {"a command's output", nullptr,
         [&] { results.push_back(write_cmd("power", "power_cmd", cmds, 1, 0)); },
         results_are({0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRoot root;
        settings = root.app_settings();
        log_root = root.log_root();
        results.clear();
        value = nullptr;
        write_text(settings, shared_prefs({{"1001", "1"}}));
        make_dirs(log_root);
        if (c.prepare) c.prepare(root);
        EXPECT_EQ(allocations_of_first_calls(c.calls), 0);
        c.check(root);
    }
}

// Result buffers come a page at a time: threads beyond the first page's
// buffers, all holding theirs at once, still allocate nothing.
TEST(HeapFreeCallsTest, ManyThreadsTakeTheirResultBuffersWithoutAllocating) {
    TestRoot root;
    write_text(root.app_settings(), shared_prefs({{"1001", "1"}}));
    const std::string settings = root.app_settings();
    constexpr int THREADS = 40;
    std::atomic<int> arrived{0};
    std::atomic<int> wrong{0};
    g_allocations.store(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&] {
            t_counted = true;
            const char* v = parse_xml(settings.c_str(), "1001");
            t_counted = false;
            arrived.fetch_add(1);
            while (arrived.load() < THREADS) std::this_thread::yield();
            if (!v || std::string(v) != "1") wrong.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}
