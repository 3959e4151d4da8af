#include "store/append_lock.h"

#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "fs/entry_wait.h"
#include "paths.h"
#include "platform/retry_eintr.h"
#include "store/record_format.h"

namespace korvane {
namespace {

// Files (device and inode, hashed) whose lock another held past the wait.
// Plain atomics: a race loses at most one entry, which then costs one
// more wait.
constexpr size_t STUCK_LOCK_SLOTS = 16;
std::atomic<uint64_t> g_stuck_locks[STUCK_LOCK_SLOTS];
std::atomic<unsigned> g_next_stuck_slot{0};

uint64_t file_key(const struct stat& st) {
    uint64_t key = static_cast<uint64_t>(st.st_dev) * 0x9E3779B97F4A7C15ull ^
                   static_cast<uint64_t>(st.st_ino);
    return key | 1;  // 0 marks a free slot
}

bool is_lock_stuck(uint64_t key) {
    for (const auto& slot : g_stuck_locks) {
        if (slot.load(std::memory_order_relaxed) == key) return true;
    }
    return false;
}

void remember_stuck_lock(uint64_t key) {
    if (is_lock_stuck(key)) return;
    size_t slot = g_next_stuck_slot.fetch_add(1, std::memory_order_relaxed) % STUCK_LOCK_SLOTS;
    g_stuck_locks[slot].store(key, std::memory_order_relaxed);
}

// The file whose lock this thread holds, as file_key; 0 for none.
thread_local uint64_t t_held = 0;

}  // namespace

bool is_held_by_this_thread(const struct stat& st) { return t_held == file_key(st); }

uint64_t mark_held(const struct stat& st) {
    uint64_t previous = t_held;
    t_held = file_key(st);
    return previous;
}

void restore_held(uint64_t previous) { t_held = previous; }

bool try_append_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool wait_for_append_lock(int fd, const struct stat& st, lock_wait how) {
    const uint64_t key = file_key(st);
    if (how == lock_wait::unless_remembered && is_lock_stuck(key)) return false;
    const int wait_ms = how == lock_wait::long_wait ? APPEND_LOCK_LONG_WAIT_MS : APPEND_LOCK_WAIT_MS;
    if (retry_for(wait_ms, [fd] { return try_append_lock(fd); })) return true;
    remember_stuck_lock(key);
    return false;
}

void let_go_append_lock(int fd) { flock(fd, LOCK_UN); }

bool ends_inside_record(int fd, off_t size) {
    if (size <= 0) return false;
    char tail[RECORD_TERMINATOR_LENGTH] = {};
    const off_t length = static_cast<off_t>(RECORD_TERMINATOR_LENGTH);
    off_t from = size >= length ? size - length : 0;
    ssize_t n = retry_eintr([&] { return pread(fd, tail, sizeof tail, from); });
    if (n < 0) return false;
    return static_cast<size_t>(n) != RECORD_TERMINATOR_LENGTH ||
           memcmp(tail, RECORD_TERMINATOR, RECORD_TERMINATOR_LENGTH) != 0;
}

void forget_stuck_locks() {
    for (auto& slot : g_stuck_locks) slot.store(0, std::memory_order_relaxed);
}

}  // namespace korvane
