// localtime_r takes the C library's own time-zone lock. A child forked
// while another thread is inside it inherits that lock taken, and would
// hang in its first local time conversion (a record's file name, its day
// test, its header). A fork does not wait for the conversions in progress
// (no fork handler of the library waits): the library converts local
// time only under a mark of its own, and a child forked while another
// thread was marked never enters the C library's conversion again; it
// applies the UTC offset of the last conversion instead, as a conversion
// nested in another on its thread does (a signal handler that interrupted
// it, whose lock the interrupted one may hold).
#pragma once

#include <stdint.h>
#include <time.h>

namespace korvane {

// `seconds` as local time (to_local_time of local_time.h), converted under
// the mark, or with the last offset as above. False when there is none
// yet, or `t` cannot be converted.
bool convert_local_time(int64_t seconds, struct tm* out);

// Marks the calling thread as inside a conversion for a scope.
class local_time_lock {
  public:
    local_time_lock();
    ~local_time_lock();
    local_time_lock(const local_time_lock&) = delete;
    local_time_lock& operator=(const local_time_lock&) = delete;

    // False when this thread was inside a conversion already, or the
    // C library's conversion may not be entered in this process (or so
    // many threads convert at once that there is no mark left for this
    // one): the conversion then uses the last offset.
    bool taken() const { return slot_ >= 0; }

  private:
    int slot_;
};

}  // namespace korvane
