// parse_xml and needed_collection on a client thread with a small stack.
// The thread runs on a stack of our own, filled with a pattern and with an
// inaccessible page below it, so an overflow faults instead of passing
// unnoticed and the depth reached can be read off afterwards.
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr size_t SMALL_STACK = 16 * 1024;

// Sanitizer builds put redzones around locals and run their own code in
// the interceptors, yet these lookups stay near 10 KiB there (9.6 KiB with
// AddressSanitizer, 10.2 KiB with ThreadSanitizer, against 7.9 KiB
// without), so every build holds them to the same 16 KiB.
constexpr size_t STACK_BOUND = SMALL_STACK;

constexpr unsigned char PAINT = 0xA5;

// Runs `body` on a thread with a stack of `size` bytes (or the system's
// minimum where that is larger); the bytes of that stack the thread
// touched, counted from its top (where the C library keeps the thread's
// descriptor and static TLS), or a negative number when no such thread
// could be made.
long stack_bytes_used(size_t size, const std::function<void()>& body) {
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && static_cast<size_t>(minimum) > size) size = static_cast<size_t>(minimum);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    void* map = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return -1;
    auto* guard = static_cast<unsigned char*>(map);
    unsigned char* stack = guard + page;
    mprotect(guard, page, PROT_NONE);
    memset(stack, PAINT, size);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    long used = -2;
    pthread_t thread;
    if (pthread_attr_setstack(&attr, stack, size) == 0 &&
        pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                (*static_cast<const std::function<void()>*>(arg))();
                return nullptr;
            },
            const_cast<std::function<void()>*>(&body)) == 0) {
        pthread_join(thread, nullptr);
        size_t untouched = 0;
        while (untouched < size && stack[untouched] == PAINT) ++untouched;
        used = static_cast<long>(size - untouched);
    }
    pthread_attr_destroy(&attr);
    munmap(map, size + page);
    return used;
}

class SettingsSmallStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_text(root.app_settings(), shared_prefs({{"10001", "1"}, {"k", "value"}}));
    }
    // Runs `body` in a child (an overflow kills only the child) on a small
    // stack; reports the figure and checks it against the bound.
    void expect_fits(const std::string& label, const std::function<std::string()>& body) {
        SCOPED_TRACE(label);
        KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
            std::string problems = "not run";
            long used = stack_bytes_used(SMALL_STACK, [&] { problems = body(); });
            if (used < 0) return "could not start a thread on a small stack";
            printf("[ stack    ] %s: %ld bytes (bound %zu)\n", label.c_str(), used, STACK_BOUND);
            if (static_cast<size_t>(used) > STACK_BOUND) {
                problems += label + " used " + std::to_string(used) + " bytes of stack";
            }
            return problems;
        }));
    }
    TestRoot root;
};

TEST_F(SettingsSmallStackTest, LookupsWorkOnASixteenKibStack) {
    const std::string app = root.app_settings();
    expect_fits("parse_xml", [&]() -> std::string {
        const char* v = parse_xml(app.c_str(), "k");
        return v && std::string(v) == "value" ? "" : "wrong value";
    });
    expect_fits("needed_collection", [&]() -> std::string {
        return needed_collection("10001") == 1 ? "" : "wrong switch";
    });
    // The failure paths print to standard output.
    const std::string broken = root.path("/broken.xml");
    write_text(broken, "<map><string name=\"k\">1</string>");
    expect_fits("parse_xml of a malformed file", [&]() -> std::string {
        CaptureFd out(1);
        return parse_xml(broken.c_str(), "k") == nullptr ? "" : "malformed file read";
    });
    const std::string long_key(300, 'k');
    expect_fits("parse_xml of an over-long key", [&]() -> std::string {
        CaptureFd out(1);
        return parse_xml(app.c_str(), long_key.c_str()) == nullptr ? "" : "over-long key answered";
    });
}

}  // namespace
