// localtime_r takes the C library's own time-zone lock. A client's child
// forked while another thread is inside it inherits that lock taken, and
// hangs in its first local time conversion (a record's file name, its day
// test, its header). The library converts local time only under this lock,
// which a fork waits for, so no other thread of the library is inside the
// C library's conversion when a child is made (see call_lock.h for a fork
// from inside a call).
#pragma once

#include <stdint.h>
#include <time.h>

namespace korvane {

// `seconds` as local time (to_local_time of local_time.h), converted under
// the lock. A conversion on a thread
// already inside one (a signal handler that interrupted it, or a child
// forked from such a handler) may not enter the C library's conversion,
// whose own lock the interrupted one may hold: it applies the UTC offset
// of the last conversion instead. False when there is none yet, or `t`
// cannot be converted.
bool convert_local_time(int64_t seconds, struct tm* out);

class local_time_lock {
  public:
    local_time_lock();
    ~local_time_lock();
    local_time_lock(const local_time_lock&) = delete;
    local_time_lock& operator=(const local_time_lock&) = delete;

    // False when this thread was inside a conversion already.
    bool taken() const { return taken_; }

  private:
    bool taken_;
};

}  // namespace korvane
