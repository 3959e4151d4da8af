// A write past the process's file-size limit (RLIMIT_FSIZE, which an init
// script can set) fails with EFBIG, and the kernel sends the writing
// thread SIGXFSZ, whose default action ends the process. The library's
// writes must fail as any write does, and leave the client alive.
//
// While a guard lives, SIGXFSZ is blocked on the calling thread (the
// signal is the writing thread's own); when it ends, a SIGXFSZ that became
// pending meanwhile is taken, and the thread's mask is as it was. A
// SIGXFSZ pending before (the client's own) is left as it is. Without a
// finite limit no write can raise it, and the guard costs one reading of
// the limit.
#pragma once

#include <signal.h>

namespace korvane {

class file_size_signal_guard {
  public:
    file_size_signal_guard();
    ~file_size_signal_guard();

    file_size_signal_guard(const file_size_signal_guard&) = delete;
    file_size_signal_guard& operator=(const file_size_signal_guard&) = delete;

  private:
    bool active_ = false;
    bool was_pending_ = false;
    bool was_blocked_ = false;
};

}  // namespace korvane
