#include "capture/command_output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/fork_state.h"
#include "platform/retry_eintr.h"

namespace korvane {
namespace {

// The shell popen uses on each platform (bionic's and glibc's _PATH_BSHELL,
// whose header this project's own paths.h shadows).
#if defined(__ANDROID__)
constexpr char SHELL[] = "/system/bin/sh";
#else
constexpr char SHELL[] = "/bin/sh";
#endif

// While the shell runs, how often a quiet pipe is left to look whether it
// has exited.
constexpr int SHELL_CHECK_MS = 50;

int64_t monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Makes `fd` the descriptor `target` of the command: a descriptor already
// there only loses its close-on-exec flag.
bool place(int fd, int target) {
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

// A descriptor the command would not inherit (closed, or closed at exec).
bool lost_at_exec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags < 0 || (flags & FD_CLOEXEC) != 0;
}

// In the child: only calls that are safe after a fork in a threaded
// process. Every signal is blocked on entry (see start), so no handler of
// the client runs here; the dispositions go back to their defaults before
// the mask is emptied. The output end goes to 1 first, as a pipe end may
// itself be 0 or 2 when the client has closed its standard input or error.
[[noreturn]] void run_child(int output_end, const char* command) {
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        sigaction(sig, &default_action, nullptr);  // fails for SIGKILL, SIGSTOP and reserved ones
    }
    if (!place(output_end, STDOUT_FILENO)) _exit(127);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0 || !place(null_fd, STDIN_FILENO)) _exit(127);
    // A closed standard error would be the command's first open.
    if ((null_fd == STDERR_FILENO || lost_at_exec(STDERR_FILENO)) &&
        !place(null_fd, STDERR_FILENO)) {
        _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(SHELL, "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
}

}  // namespace

command_output::command_output(const char* command) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    unique_fd read_end(ends[0]);
    unique_fd write_end(ends[1]);
    // Blocked across the fork, so that no signal reaches a handler of the
    // client in the child before the defaults are back.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid;
    {
        // A write_cmd from the client's fork handlers, here or in the
        // child, is refused: it would fork again, without end.
        command_fork_scope forking;
        pid = fork();
        if (pid == 0) run_child(write_end.get(), command);
    }
    int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = fork_errno;
    if (pid < 0) return;
    pid_ = pid;
    pipe_ = std::move(read_end);
}

command_output::~command_output() {
    pipe_.reset();
    if (pid_ > 0 && !reaped_) {
        int status;
        retry_eintr([&] { return waitpid(pid_, &status, 0); });
    }
}

// ECHILD: the client reaps its children itself (or ignores SIGCHLD), and
// the shell is gone.
bool command_output::shell_has_ended() {
    if (reaped_) return true;
    int status;
    pid_t got = retry_eintr([&] { return waitpid(pid_, &status, WNOHANG); });
    if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

// After the shell has exited, output is taken until OUTPUT_GRACE_MS have
// passed on the monotonic clock, however much of it there is: a process
// left behind (`yes &`) refills the pipe as fast as its lines are stored,
// and a record costs far more than a line costs it. Past that time, what
// the pipe still holds is read to its end only when no process holds its
// write end any longer: then the pipe holds all there will be.
bool command_output::fill() {
    if (finished_) return false;
    for (;;) {
        int timeout = SHELL_CHECK_MS;
        if (!reaped_ && shell_has_ended()) grace_end_ms_ = monotonic_ms() + OUTPUT_GRACE_MS;
        struct pollfd p = {pipe_.get(), POLLIN, 0};
        if (reaped_) {
            int64_t left = grace_end_ms_ - monotonic_ms();
            if (left <= 0) {
                if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP) == 0) break;
                left = 0;
            }
            timeout = static_cast<int>(left);
        }
        int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = retry_eintr([&] {
            return read(pipe_.get(), pending_ + pending_len_, sizeof pending_ - pending_len_);
        });
        if (n <= 0) break;
        pending_len_ += static_cast<size_t>(n);
        return true;
    }
    finished_ = true;
    return false;
}

bool command_output::next_piece(char* out, size_t capacity) {
    if (!started() || capacity < 2) return false;
    size_t most = capacity - 1 < sizeof pending_ ? capacity - 1 : sizeof pending_;
    for (;;) {
        const void* line_feed = memchr(pending_, '\n', pending_len_ < most ? pending_len_ : most);
        size_t take = 0;
        if (line_feed) {
            take = static_cast<size_t>(static_cast<const char*>(line_feed) - pending_) + 1;
        } else if (pending_len_ >= most) {
            take = most;
        } else if (!fill()) {
            take = pending_len_;
            if (take == 0) return false;
        } else {
            continue;
        }
        memcpy(out, pending_, take);
        out[take] = '\0';
        memmove(pending_, pending_ + take, pending_len_ - take);
        pending_len_ -= take;
        return true;
    }
}

}  // namespace korvane
