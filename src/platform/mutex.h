// A mutex the thread-safety analysis knows, and its scoped guard. Constant
// initialised and never destroyed: usable from static constructors, fork
// handlers and thread-exit destructors alike, with no exit-time destructor.
#pragma once

#include <pthread.h>

#include "platform/thread_annotations.h"

namespace korvane {

class CAPABILITY("mutex") mutex {
  public:
    constexpr mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock() ACQUIRE() { pthread_mutex_lock(&m_); }
    void unlock() RELEASE() { pthread_mutex_unlock(&m_); }

  private:
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

class SCOPED_CAPABILITY scoped_lock {
  public:
    explicit scoped_lock(mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~scoped_lock() RELEASE() { m_.unlock(); }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

  private:
    mutex& m_;
};

}  // namespace korvane
