// The clocks of the test variant: the system's, unless a test chose another
// source. Linked only into the test variant of the library.
#include <atomic>

#include "clock.h"
#include "testing/clock_source.h"

namespace korvane {
namespace {

std::atomic<clock_source> g_source{nullptr};
std::atomic<monotonic_source> g_monotonic_source{nullptr};

}  // namespace

void set_clock_for_testing(clock_source source) { g_source.store(source, std::memory_order_release); }

int64_t clock_now() {
    clock_source source = g_source.load(std::memory_order_acquire);
    return source ? source() : system_clock_now();
}

void set_monotonic_clock_for_testing(monotonic_source source) {
    g_monotonic_source.store(source, std::memory_order_release);
}

int64_t monotonic_now_ns() {
    monotonic_source source = g_monotonic_source.load(std::memory_order_acquire);
    return source ? source() : system_monotonic_now_ns();
}

}  // namespace korvane
