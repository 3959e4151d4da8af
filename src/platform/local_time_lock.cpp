#include "platform/local_time_lock.h"

#include <stdint.h>

#include <atomic>

#include "platform/fork_state.h"
#include "platform/local_time.h"

namespace korvane {
namespace {

// The threads inside a conversion, by token (0: a free mark).
constexpr int MARKS = 16;
std::atomic<uintptr_t> g_converting[MARKS];

// Set in a child forked while a thread it does not have was converting:
// the C library's time-zone lock may be held for good.
std::atomic<bool> g_c_conversion_unsafe{false};

// The UTC offset the last conversion found, for a nested one.
std::atomic<long> g_last_offset{0};
std::atomic<bool> g_offset_known{false};

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civil_from_days(int64_t z, struct tm* out) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    out->tm_year = static_cast<int>(y - 1900);
    out->tm_mon = static_cast<int>(m - 1);
    out->tm_mday = static_cast<int>(d);
}

bool from_last_offset(int64_t t, struct tm* out) {
    if (!g_offset_known.load(std::memory_order_relaxed)) return false;
    const long offset = g_last_offset.load(std::memory_order_relaxed);
    const int64_t local = t + offset;
    int64_t days = local / 86400, seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        days -= 1;
    }
    *out = {};
    civil_from_days(days, out);
    out->tm_hour = static_cast<int>(seconds / 3600);
    out->tm_min = static_cast<int>(seconds / 60 % 60);
    out->tm_sec = static_cast<int>(seconds % 60);
    out->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    out->tm_isdst = -1;
    return true;
}

bool converting_already(uintptr_t self) {
    for (const std::atomic<uintptr_t>& mark : g_converting) {
        if (mark.load(std::memory_order_relaxed) == self) return true;
    }
    return false;
}

int take_mark(uintptr_t self) {
    for (int i = 0; i < MARKS; ++i) {
        uintptr_t free_mark = 0;
        if (g_converting[i].compare_exchange_strong(free_mark, self, std::memory_order_acq_rel)) {
            return i;
        }
    }
    return -1;
}

void forget_vanished_converters(uintptr_t forking_thread) {
    for (std::atomic<uintptr_t>& mark : g_converting) {
        uintptr_t owner = mark.load(std::memory_order_relaxed);
        if (owner == 0 || owner == forking_thread) continue;
        g_c_conversion_unsafe.store(true, std::memory_order_relaxed);
        mark.store(0, std::memory_order_relaxed);
    }
}

__attribute__((constructor)) void check_converters_in_children() {
    on_fork_child(forget_vanished_converters);
}

}  // namespace

bool convert_local_time(int64_t seconds, struct tm* out) {
    local_time_lock converting;
    if (!converting.taken()) return from_last_offset(seconds, out);
    if (!to_local_time(seconds, out)) return false;
    g_last_offset.store(out->tm_gmtoff, std::memory_order_relaxed);
    g_offset_known.store(true, std::memory_order_relaxed);
    return true;
}

namespace {

// One conversion at load: a nested conversion has an offset from the
// start, and the C library's first, slow one (reading the zone file) is
// made before any call.
__attribute__((constructor)) void learn_the_offset() {
    struct tm local;
    convert_local_time(static_cast<int64_t>(time(nullptr)), &local);
}

}  // namespace

local_time_lock::local_time_lock() : slot_(-1) {
    if (g_c_conversion_unsafe.load(std::memory_order_relaxed)) return;
    const uintptr_t self = this_thread_token();
    if (converting_already(self)) return;
    slot_ = take_mark(self);
}

local_time_lock::~local_time_lock() {
    if (slot_ >= 0) g_converting[slot_].store(0, std::memory_order_release);
}

}  // namespace korvane
