// The order in which the quota passes take entries, oldest first, by their
// modification times:
//
//   future (a later second than now)   past                  current second
//   earliest ... latest                earliest ... latest   (never purged)
//   <------------------ deleted first --------------------
//
// A time in a later second than now was set before the clock went back (an
// RTC reset, a backward network-time correction): such an entry is older
// than anything written since, and ranks before every time in the past.
// Times are compared to the nanosecond the file system keeps, so that of
// two files of one second the one written first goes first; only identical
// times leave the choice to the listing order.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "clock.h"

namespace korvane {

struct entry_age {
    bool future;  // its second was later than the clock when it was read
    int64_t seconds;
    int64_t nanoseconds;
};

// The age of an entry dated `seconds`.`nanoseconds`, judged from `now`.
inline entry_age age_at(int64_t seconds, int64_t nanoseconds, int64_t now) {
    return {seconds > now, seconds, nanoseconds};
}

// The age of an entry whose status `st` was read before `now` was taken:
// a time that is later than a clock read after it was set is never a time
// written in the current second.
inline entry_age age_of(const struct stat& st, int64_t now) {
    return age_at(wide_seconds(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec), now);
}

// The age of an entry whose status `st` was read after the clock read
// `earlier`. Only a time later than `earlier` needs the clock again, read
// after the status at full resolution, so that only a real step back makes
// an entry "future": a clock read so is never behind a stamp the file
// system has already given. Most entries cost no clock reading.
inline entry_age age_after(const struct stat& st, int64_t earlier) {
    return age_of(st, wide_seconds(st.st_mtim.tv_sec) > earlier ? clock_now() : earlier);
}

// True when `a` is to be deleted strictly before `b`.
inline bool is_older(const entry_age& a, const entry_age& b) {
    if (a.future != b.future) return a.future;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return a.nanoseconds < b.nanoseconds;
}

}  // namespace korvane
