#include "pager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/retry_eintr.h"

namespace plog {

pager_choice choose_pager() {
    const char* command = getenv("PAGER");
    if (command && command[0] != '\0') return {command, false};
    return {"less", true};
}

void pager::start() {
    if (child_ > 0 || !isatty(STDOUT_FILENO)) return;
    pager_choice choice = choose_pager();
    // "cat" as the pager means none, as git and journalctl read it.
    if (strcmp(choice.command, "cat") == 0) return;
    int data[2], report[2];
    if (pipe2(data, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(data[0]);
        close(data[1]);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(data[0]);
        close(data[1]);
        close(report[0]);
        close(report[1]);
        return;
    }
    if (pid == 0) {
        // The pager reads the data pipe; an exec that fails tells the
        // parent through the report pipe, which exec closes otherwise.
        dup2(data[0], STDIN_FILENO);
        if (choice.use_less) setenv("LESS", "FRXK", 0);
        if (choice.use_less) {
            execlp("less", "less", static_cast<char*>(nullptr));
        } else {
            execl("/bin/sh", "sh", "-c", choice.command, static_cast<char*>(nullptr));
        }
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(data[0]);
    close(report[1]);
    int error = 0;
    ssize_t n = korvane::retry_eintr([&] { return read(report[0], &error, sizeof error); });
    close(report[0]);
    if (n > 0) {
        close(data[1]);
        waitpid(pid, nullptr, 0);
        return;  // no pager: output stays on the terminal
    }
    saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(data[1], STDOUT_FILENO);
    close(data[1]);
    // The user quitting the pager early ends show quietly (EPIPE).
    signal(SIGPIPE, SIG_IGN);
    child_ = pid;
}

void pager::finish() {
    if (child_ <= 0) return;
    if (saved_stdout_ >= 0) {
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        saved_stdout_ = -1;
    }
    // The pager sees the end of its input once our copy is gone.
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
}

}  // namespace plog
