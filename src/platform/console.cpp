#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_size_signal.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace korvane {
namespace {

constexpr int STANDARD_OUTPUT = 1;

// SIGPIPE blocked in this thread for the write; one it raised is taken
// back before the mask is restored, so the client never sees it. A SIGPIPE
// already pending stays pending.
class sigpipe_held_back {
  public:
    sigpipe_held_back() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~sigpipe_held_back() {
        sigset_t pending;
        if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            struct timespec no_wait = {0, 0};
            retry_eintr([&] { return sigtimedwait(&pipe_, nullptr, &no_wait); });
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    sigpipe_held_back(const sigpipe_held_back&) = delete;
    sigpipe_held_back& operator=(const sigpipe_held_back&) = delete;

  private:
    sigset_t pipe_;
    sigset_t saved_;
    bool was_pending_ = false;
};

bool wrote_whole(ssize_t n, size_t length) { return n >= 0 && static_cast<size_t>(n) == length; }

// A pipe is written through a description of its own, opened
// non-blocking: the client's own description keeps its flags. Opening it
// fails at once when the pipe has no reader. -1 when it cannot be opened
// that way (the caller then falls back), 0 dropped, 1 written.
int write_to_pipe(const char* text, size_t length) {
    char own[32];
    snprintf(own, sizeof own, "/proc/self/fd/%d", STANDARD_OUTPUT);
    unique_fd fd(retry_eintr([&] { return open(own, O_WRONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd.valid()) return fd.error() == ENXIO ? 0 : -1;
    return wrote_whole(retry_eintr([&] { return write(fd.get(), text, length); }), length) ? 1
                                                                                          : 0;
}

}  // namespace

bool write_console_message(const char* text, size_t length) {
    if (length == 0) return true;
    struct stat st;
    if (fstat(STANDARD_OUTPUT, &st) != 0) return false;
    if (S_ISSOCK(st.st_mode)) {
        return wrote_whole(retry_eintr([&] {
                               return send(STANDARD_OUTPUT, text, length,
                                           MSG_DONTWAIT | MSG_NOSIGNAL);
                           }),
                           length);
    }
    sigpipe_held_back no_sigpipe;
    file_size_signal_guard no_sigxfsz;  // a file past the client's file-size limit
    if (S_ISFIFO(st.st_mode)) {
        int written = write_to_pipe(text, length);
        if (written >= 0) return written == 1;
    }
    // Anything else (a file, a terminal, a pipe this process may not
    // reopen) is written only when it can take the text now.
    struct pollfd ready = {STANDARD_OUTPUT, POLLOUT, 0};
    if (retry_eintr([&] { return poll(&ready, 1, 0); }) != 1 || !(ready.revents & POLLOUT)) {
        return false;
    }
    return wrote_whole(retry_eintr([&] { return write(STANDARD_OUTPUT, text, length); }),
                       length);
}

}  // namespace korvane
