// Host stand-in for the platform log: each message becomes one line on
// standard error in logcat's threadtime form,
//
//   MM-DD HH:MM:SS.mmm  PID  TID D Collection: <message>
//
// written with a single write call, so lines of concurrent threads and
// processes never mix.
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/local_time_lock.h"
#include "platform/log.h"
#include "platform/retry_eintr.h"
#include "platform/thread_id.h"
#include "platform/unique_fd.h"

namespace {

char priority_letter(int prio) {
    switch (prio) {
        case 2: return 'V';
        case 3: return 'D';
        case 4: return 'I';
        case 5: return 'W';
        case 6: return 'E';
        case 7: return 'F';
        default: return '?';
    }
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) int __android_log_buf_print(int bufID, int prio,
                                                                            const char* tag,
                                                                            const char* fmt, ...) {
    (void)bufID;
    int saved_errno = errno;
    char line[4096];

    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local = {};
    korvane::convert_local_time(static_cast<int64_t>(now.tv_sec), &local);
    char stamp[32];
    size_t stamp_len = strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    stamp[stamp_len] = '\0';

    int head = snprintf(line, sizeof line, "%s.%03ld %5d %5ld %c %s: ", stamp,
                        static_cast<long>(now.tv_usec / 1000), static_cast<int>(getpid()),
                        static_cast<long>(korvane::current_thread_id()), priority_letter(prio),
                        tag ? tag : "");
    if (head < 0) return -1;
    size_t used = static_cast<size_t>(head) < sizeof line ? static_cast<size_t>(head) : sizeof line - 1;

    va_list args;
    va_start(args, fmt);
    int body = vsnprintf(line + used, sizeof line - used, fmt, args);
    va_end(args);
    if (body > 0) {
        size_t room = sizeof line - used - 1;
        used += static_cast<size_t>(body) < room ? static_cast<size_t>(body) : room;
    }
    // A message cut at the buffer's end still ends its line.
    if (used == 0 || line[used - 1] != '\n') {
        if (used == sizeof line - 1) --used;
        line[used++] = '\n';
    }

    size_t done = 0;
    while (done < used) {
        ssize_t n = korvane::retry_eintr([&] { return write(STDERR_FILENO, line + done, used - done); });
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    errno = saved_errno;
    return static_cast<int>(done);
}
