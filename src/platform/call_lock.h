// The library's locks, made to live inside a client that forks.
//
// A client may fork at any moment: from another thread while a call is
// inside the library, from one of its own pthread_atfork handlers that
// calls the library, or from a signal handler that interrupted a call of
// this very thread. A plain mutex hangs in the last two (the fork waits for
// a lock its own thread holds) and leaves the child a lock taken by a
// thread it does not have in the first. A call_lock instead:
//
//   - knows the thread that holds it, in the same atomic word as the lock,
//     so that no interrupted instant leaves the two apart;
//   - lets that thread in again at once (a call from a signal handler, or
//     from a fork handler while the fork holds it): the library's calls
//     keep their state on their own stack, so a nested call is safe;
//   - is taken by a fork (before_fork) only once the call in progress has
//     left, and no new call starts while a fork waits for it, so a fork
//     waits for one call at most;
//   - is free in the child, or held by the child's only thread when the
//     fork came from inside a call of that thread (which then finishes it).
//
// Futex based and free of any inner mutex, so its fork handlers are safe
// in a signal handler. Constant initialised and never destroyed.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/thread_annotations.h"

namespace korvane {

class CAPABILITY("mutex") call_lock {
  public:
    constexpr call_lock() = default;
    call_lock(const call_lock&) = delete;
    call_lock& operator=(const call_lock&) = delete;

    // True when taken; false when this thread holds it already (or is the
    // only thread of a child whose fork holds it), in which case the call
    // goes on without taking it, and must not release it.
    bool acquire() ACQUIRE();
    void release() RELEASE();

    // For pthread_atfork, on the forking thread.
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

  private:
    // state_: the holder's thread id (0: free), a waiters flag and the
    // number of forks waiting to take it.
    std::atomic<uint32_t> state_{0};
    // Set by the forking thread between before_fork and after_fork_*.
    std::atomic<int> fork_pid_{0};      // the process that forks
    std::atomic<bool> fork_holds_{false};
    std::atomic<bool> fork_inside_call_{false};
};

// Holds a call_lock for a scope, unless the thread held it already.
class SCOPED_CAPABILITY call_guard {
  public:
    explicit call_guard(call_lock& l) ACQUIRE(l) : lock_(l), taken_(l.acquire()) {}
    ~call_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (taken_) lock_.release();
    }
    bool taken() const { return taken_; }
    call_guard(const call_guard&) = delete;
    call_guard& operator=(const call_guard&) = delete;

  private:
    call_lock& lock_;
    bool taken_;
};

}  // namespace korvane
