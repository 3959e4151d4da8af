// Waiting for an entry of the shared store that another user's writer has
// only just made, and is about to open up (it sets mode 0777 right after
// it makes the entry). One closed for longer is judged at once: its maker
// is gone, and every call would otherwise pay the whole wait again.
#pragma once

#include <sys/stat.h>
#include <time.h>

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

// Calls `attempt` until it gives true, or for `max_ms` more milliseconds
// at most: pauses start short (what is waited for is usually a moment
// away) and grow to a millisecond. The result of the last try.
template <typename F>
bool retry_for(int max_ms, F attempt) {
    const long max_us = 1000L * max_ms;
    long waited_us = 0, step_us = 20;
    for (;;) {
        if (attempt()) return true;
        if (waited_us >= max_us) return false;
        struct timespec pause = {0, step_us * 1000};
        nanosleep(&pause, nullptr);
        waited_us += step_us;
        if (step_us < 1000) step_us *= 2;
    }
}

}  // namespace korvane
