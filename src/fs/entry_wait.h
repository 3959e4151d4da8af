// Waiting for an entry of the shared store that another user's writer has
// only just made, and is about to open up (it sets mode 0777 right after
// it makes the entry). One closed for longer is judged at once: its maker
// is gone, and every call would otherwise pay the whole wait again.
#pragma once

#include <sys/stat.h>
#include <stdint.h>
#include <time.h>

#include "clock.h"

namespace korvane {

// How long an entry just made is given to open up.
inline constexpr int OPEN_UP_WAIT_MS = 100;
// An entry whose status changed this recently (by the real clock, the one
// the file system stamps with) counts as just made.
inline constexpr time_t JUST_MADE_SECONDS = 1;

inline bool is_just_made(const struct stat& st) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t changed = st.st_ctim.tv_sec;
    return changed >= now.tv_sec - JUST_MADE_SECONDS && changed <= now.tv_sec + JUST_MADE_SECONDS;
}

// Calls `attempt` until it gives true, or until `max_ms` milliseconds
// have passed by the monotonic clock (clock.h): pauses start short (what
// is waited for is usually a moment away) and grow to a millisecond, and
// none asks for more than the time left. Pauses may last far longer than
// asked (a large timer slack, a loaded core): the clock, not their sum,
// bounds the wait. The result of the last try.
template <typename F>
bool retry_for(int max_ms, F attempt) {
    if (attempt()) return true;
    if (max_ms <= 0) return false;
    const int64_t deadline = monotonic_now_ns() + static_cast<int64_t>(max_ms) * 1000000;
    long step_ns = 20000;
    for (;;) {
        int64_t left = deadline - monotonic_now_ns();
        if (left <= 0) return false;
        struct timespec pause = {0, left < step_ns ? static_cast<long>(left) : step_ns};
        nanosleep(&pause, nullptr);
        if (attempt()) return true;
        if (step_ns < 1000000) step_ns *= 2;
    }
}

}  // namespace korvane
