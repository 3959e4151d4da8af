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

namespace korvane {

struct entry_age {
    bool future;  // its second was later than the clock when it was read
    int64_t seconds;
    int64_t nanoseconds;
};

// The age of an entry whose status `st` was read before `now` was taken:
// a time that is later than a clock read after it was set is never a time
// written in the current second.
inline entry_age age_of(const struct stat& st, time_t now) {
    return {st.st_mtim.tv_sec > now, static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// The clock at full resolution. time() may be a coarse clock (glibc's is),
// which just past a second boundary can still give the old second when the
// file system already stamps entries with the new one (a change whose time
// was read at fine grain moves its stamps ahead of the coarse clock).
inline time_t clock_seconds_now() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return time(nullptr);
    return now.tv_sec;
}

// The age of an entry whose status `st` was read after the clock read
// `earlier`. Only a time later than `earlier` needs the clock again, read
// after the status at full resolution, so that only a real step back makes
// an entry "future": a clock read so is never behind a stamp the file
// system has already given. Most entries cost no clock reading.
inline entry_age age_after(const struct stat& st, time_t earlier) {
    return age_of(st, st.st_mtim.tv_sec > earlier ? clock_seconds_now() : earlier);
}

// True when `a` is to be deleted strictly before `b`.
inline bool is_older(const entry_age& a, const entry_age& b) {
    if (a.future != b.future) return a.future;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return a.nanoseconds < b.nanoseconds;
}

}  // namespace korvane
