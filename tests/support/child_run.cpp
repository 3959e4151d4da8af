/*
 * Forks a child, runs a test body there and turns its end into an outcome. The child sends a kind
 * byte followed by text over a pipe; the parent reads to end of file and then reaps the child. A
 * tmpfs is mounted as a setup step, whose failure means skipped, while a change of user happens
 * inside the body, whose failure means failed.
 */
#include "support/child_run.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane_test {
namespace {

// The report's first byte says how the child ended.
constexpr char PASSED = 'P', FAILED = 'F', SKIPPED = 'S';

void report(int fd, char kind, const std::string& text) {
    // Even with empty text one byte goes out, "P" for a pass, which sets it apart from a child
    // that sent nothing.
    std::string message = kind + text;
    size_t done = 0;
    while (done < message.size()) {
        ssize_t n = write(fd, message.data() + done, message.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

child_outcome run(const std::function<std::string()>& setup,
                  const std::function<std::string()>& body, unsigned hang_guard_seconds) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {child_outcome::failed, "pipe failed"};
    // Otherwise the child would inherit unwritten stdio text and print it a second time.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return {child_outcome::failed, std::string("fork: ") + strerror(errno)};
    if (child == 0) {
        close(pipe_fds[0]);
        std::string why = setup ? setup() : "";
        if (!why.empty()) {
            report(pipe_fds[1], SKIPPED, why);
            _exit(0);
        }
        // The guard starts after setup, so it times the body alone; the default action of SIGALRM
        // ends the child.
        alarm(hang_guard_seconds);
        std::string problems = body();
        report(pipe_fds[1], problems.empty() ? PASSED : FAILED, problems);
        fflush(nullptr);
        // Leaves without running the exit handlers and static destructors copied from the test
        // process, hence the explicit flush before it.
        _exit(0);
    }
    // The loop below meets end of file only once no write end is open, the parent's own included.
    close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Draining comes before waitpid: a child with a report larger than the pipe holds would block
    // in write while the parent waited for it.
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal outranks a report already sent: "Fbad" and signal 11 become "badchild killed by
    // signal 11".
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        return {child_outcome::failed,
                text.substr(text.empty() ? 0 : 1) + "child killed by signal " +
                    std::to_string(sig) + (sig == SIGALRM ? " (hang guard)" : "")};
    }
    if (text.empty()) return {child_outcome::failed, "child ended without a report"};
    child_outcome::kind_t kind = text[0] == PASSED    ? child_outcome::passed
                                 : text[0] == SKIPPED ? child_outcome::skipped
                                                      : child_outcome::failed;
    return {kind, text.substr(1)};
}

}  // namespace

child_outcome run_guarded(const std::function<std::string()>& body, unsigned hang_guard_seconds) {
    return run(nullptr, body, hang_guard_seconds);
}

child_outcome run_on_tmpfs(const std::string& target, const std::string& options,
                             const std::function<std::string()>& body,
                             unsigned hang_guard_seconds) {
    if (geteuid() != 0) {
        return {child_outcome::skipped, "needs root to mount a tmpfs in a private mount namespace"};
    }
    auto setup = [&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        // A new namespace can inherit shared propagation, which would carry the tmpfs mount back
        // to the parent's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making mounts private: ") + strerror(errno);
        }
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return "mount tmpfs " + options + " at " + target + ": " + strerror(errno);
        }
        return "";
    };
    return run(setup, body, hang_guard_seconds);
}

std::string run_in_child(child_rights rights, const std::function<void()>& body) {
    child_outcome outcome = run_guarded([&]() -> std::string {
        if (rights == child_rights::unprivileged && geteuid() == 0) {
            // The groups go first, because after setuid the process no longer has the right to
            // change them.
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) {
                return "could not drop privileges";
            }
        }
        body();
        return "";
    });
    return outcome.kind == child_outcome::passed ? "" : outcome.text;
}

}  // namespace korvane_test
