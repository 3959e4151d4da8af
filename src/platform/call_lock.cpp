#include "platform/call_lock.h"

#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane {
namespace {

// Thread ids stay below 2^22 (the kernel's largest pid_max).
constexpr uint32_t HOLDER_MASK = (1u << 23) - 1;
constexpr uint32_t WAITERS = 1u << 23;
constexpr uint32_t ONE_FORK = 1u << 24;

uint32_t this_thread() { return static_cast<uint32_t>(syscall(SYS_gettid)) & HOLDER_MASK; }

// Sleeps while the word still reads `seen`; any wake-up re-reads it.
void wait_for_change(std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void wake_all(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

// Marks the word as waited for and sleeps on it; false when the word moved
// on before (the caller looks again).
bool sleep_on(std::atomic<uint32_t>& word, uint32_t seen) {
    if (!(seen & WAITERS) &&
        !word.compare_exchange_weak(seen, seen | WAITERS, std::memory_order_relaxed)) {
        return false;
    }
    wait_for_change(word, seen | WAITERS);
    return true;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

}  // namespace

bool call_lock::acquire() {
    const uint32_t self = this_thread();
    uint32_t s = state_.load(std::memory_order_relaxed);
    if ((s & HOLDER_MASK) == self) return false;
    // In a child whose library fork handler has not run yet (the client's
    // own child handler, registered first, calls in): the fork's hold
    // belongs to this, the child's only thread.
    int forker = fork_pid_.load(std::memory_order_relaxed);
    if (forker != 0 && getpid() != forker) return false;
    for (;;) {
        if ((s & HOLDER_MASK) == 0 && s < ONE_FORK) {
            if (state_.compare_exchange_weak(s, s | self, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return true;
            }
            continue;
        }
        sleep_on(state_, s);
        s = state_.load(std::memory_order_relaxed);
    }
}

void call_lock::release() {
    uint32_t s = state_.fetch_and(~(HOLDER_MASK | WAITERS), std::memory_order_release);
    if (s & WAITERS) wake_all(state_);
}

void call_lock::before_fork() NO_THREAD_SAFETY_ANALYSIS {
    const uint32_t self = this_thread();
    const int pid = static_cast<int>(getpid());
    uint32_t s = state_.load(std::memory_order_relaxed);
    if ((s & HOLDER_MASK) == self) {
        fork_pid_.store(pid, std::memory_order_relaxed);
        // Forked from inside a call of this thread (a signal handler): the
        // call keeps the lock, in the parent and in the child alike.
        fork_inside_call_.store(true, std::memory_order_relaxed);
        return;
    }
    // Announced first: no new call starts while this fork waits.
    s = state_.fetch_add(ONE_FORK, std::memory_order_relaxed) + ONE_FORK;
    for (;;) {
        if ((s & HOLDER_MASK) == 0) {
            if (state_.compare_exchange_weak(s, (s - ONE_FORK) | self, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                break;
            }
            continue;
        }
        sleep_on(state_, s);
        s = state_.load(std::memory_order_relaxed);
    }
    // Set once held: another thread's fork may have cleared it meanwhile.
    fork_pid_.store(pid, std::memory_order_relaxed);
    fork_holds_.store(true, std::memory_order_relaxed);
}

void call_lock::after_fork_in_parent() NO_THREAD_SAFETY_ANALYSIS {
    fork_pid_.store(0, std::memory_order_relaxed);
    fork_inside_call_.store(false, std::memory_order_relaxed);
    if (fork_holds_.exchange(false, std::memory_order_relaxed)) release();
}

void call_lock::after_fork_in_child() NO_THREAD_SAFETY_ANALYSIS {
    // The child's only thread is this one, under a thread id of its own.
    uint32_t holder = fork_inside_call_.load(std::memory_order_relaxed) ? this_thread() : 0;
    fork_pid_.store(0, std::memory_order_relaxed);
    fork_inside_call_.store(false, std::memory_order_relaxed);
    fork_holds_.store(false, std::memory_order_relaxed);
    state_.store(holder, std::memory_order_release);
}

}  // namespace korvane
