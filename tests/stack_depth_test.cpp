// Client threads may be small: every entry point runs on a thread whose
// stack is 32 KiB (is_dir on 16 KiB), through its deepest paths (a root
// purge and a module trim that log, the append-target lookup, a command).
// The thread's stack below the entry point is cut to the budget with a
// guard, so an overflow faults, in a child, instead of passing unseen; the
// depth actually used is measured from a pattern and printed.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "korvane_utils.h"
#include "support/child_run.h"
#include "support/file_tree.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr size_t KiB = 1024;

// Sanitizers make frames larger (AddressSanitizer's red zones around every
// buffer, the sanitizers' own interceptors below each call): their builds
// check that the calls fit twice the budget, the plain builds the budget
// itself. (Measured with clang under ASan + UBSan: write_file 31.2 KiB.)
#if defined(KORVANE_SANITIZED_BUILD)
constexpr size_t BUDGET_SCALE = 2;
#else
constexpr size_t BUDGET_SCALE = 1;
#endif

constexpr unsigned char PATTERN = 0xa5;
constexpr size_t REGION = 1024 * KiB;  // above any PTHREAD_STACK_MIN

struct probe {
    const std::function<void()>* body;
    size_t budget;
    size_t used = 0;
    std::string problem;
};

// Fills and scans memory below the stack pointer, which no frame owns.
__attribute__((no_sanitize("address"), noinline)) void fill(volatile unsigned char* from,
                                                                     volatile unsigned char* to) {
    for (volatile unsigned char* p = from; p < to; ++p) *p = PATTERN;
}
__attribute__((no_sanitize("address"), noinline)) size_t untouched(
    const volatile unsigned char* from, const volatile unsigned char* to) {
    const volatile unsigned char* p = from;
    while (p < to && *p == PATTERN) ++p;
    return static_cast<size_t>(p - from);
}

void* run_probe(void* arg) {
    probe* pr = static_cast<probe*>(arg);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_t attr;
    void* base;
    size_t size;
    if (pthread_getattr_np(pthread_self(), &attr) != 0 ||
        pthread_attr_getstack(&attr, &base, &size) != 0) {
        pr->problem = "no stack bounds";
        return nullptr;
    }
    pthread_attr_destroy(&attr);
    auto* top = static_cast<unsigned char*>(__builtin_frame_address(0));
    // The budget starts at this frame; the guard is rounded up, so the
    // stack left is at most the budget.
    uintptr_t limit = (reinterpret_cast<uintptr_t>(top) - pr->budget + page - 1) & ~(page - 1);
    auto* low = reinterpret_cast<unsigned char*>(limit);
    auto* begin = static_cast<unsigned char*>(base);
    fill(low, top - 512);
    if (mprotect(begin, static_cast<size_t>(low - begin), PROT_NONE) != 0) {
        pr->problem = "mprotect failed";
        return nullptr;
    }
    (*pr->body)();
    mprotect(begin, static_cast<size_t>(low - begin), PROT_READ | PROT_WRITE);
    pr->used = static_cast<size_t>(top - low) - untouched(low, top - 512);
    return nullptr;
}

// Runs `body` on a thread with `budget` bytes of stack below its first
// frame; "" and the depth used, or why not.
std::string run_on_small_stack(const std::function<void()>& body, size_t budget, size_t* used) {
    void* region = mmap(nullptr, REGION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                        -1, 0);
    if (region == MAP_FAILED) return "mmap failed";
    probe pr{&body, budget, 0, ""};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, region, REGION);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_probe, &pr);
    pthread_attr_destroy(&attr);
    if (rc != 0) return "pthread_create: " + std::string(strerror(rc));
    pthread_join(thread, nullptr);
    munmap(region, REGION);
    *used = pr.used;
    return pr.problem;
}

// A store over every limit, with a stray file and a settings file setting
// 1 MiB limits: each record runs the purge, the trim's second pass and the
// lookup, and logs.
void plant_busy_store(const TestRoot& root) {
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "1"}}));
    const time_t old = time(nullptr) - 2 * HOUR;
    build_tree(root, root.log_root(),
               {file_node("stray.txt", 10, old - HOUR), file_node("old/a.txt", MiB / 2),
                file_node("power/power_battery_2020-01-01_000000.txt", MiB, old),
                dir_node("old", old)});
}

struct Entry {
    const char* name;
    size_t budget;
    std::function<void()> call;
};

}  // namespace

TEST(StackDepthTest, EntryPointsFitSmallThreadStacks) {
    static const char* const cmds[] = {"echo stack", "printf 'a\\n\\nb\\n'"};
    const Entry entries[] = {
        {"write_file", 32 * KiB,
         [] { write_file("power", "power_battery", "a record of the stack test", 1, 1); }},
        {"write_data", 32 * KiB,
         [] { write_data("power", "power_battery", "a record of the stack test", 1); }},
        {"write_cmd", 32 * KiB, [] { write_cmd("power", "power_battery", cmds, 2, 1); }},
        {"is_dir", 16 * KiB, [] { is_dir("/"); }},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        TestRoot root;
        plant_busy_store(root);
        const size_t budget = e.budget * BUDGET_SCALE;
        // Measured on a roomy stack first, so that the figure is shown
        // even when the call does not fit its budget.
        KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
            size_t depth = 0;
            std::string problem = run_on_small_stack(e.call, 512 * KiB, &depth);
            printf("%s: %zu bytes of stack used, budget %zu\n", e.name, depth, budget);
            fflush(stdout);
            return problem;
        }));
        KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
            size_t depth = 0;
            return run_on_small_stack(e.call, budget, &depth);
        }));
    }
}
