// localtime_r takes the C library's own time-zone lock. A client's child
// forked while another thread is inside it inherits that lock taken, and
// hangs in its first local time conversion (a record's file name, its day
// test, its header). The library converts local time only under this lock,
// which a fork waits for, so no other thread of the library is inside the
// C library's conversion when a child is made (see call_lock.h for a fork
// from inside a call).
#pragma once

namespace korvane {

class local_time_lock {
  public:
    local_time_lock();
    ~local_time_lock();
    local_time_lock(const local_time_lock&) = delete;
    local_time_lock& operator=(const local_time_lock&) = delete;

  private:
    bool taken_;
};

}  // namespace korvane
