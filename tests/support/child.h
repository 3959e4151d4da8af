// Runs a piece of the library in a forked child: with the rights of an
// unprivileged user, so that directory permissions bind even when the tests
// run as root, or with limits of its own (descriptors). The child's
// messages go where the parent's standard error goes (a LogCapture); the
// parent checks them and the files the child left.
#pragma once

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace korvane_test {

enum class child_rights { same, unprivileged };

inline constexpr uid_t NOBODY = 65534;

// Empty when the child ran `body` and exited normally, otherwise why not.
inline std::string run_in_child(child_rights rights, const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + strerror(errno);
    if (pid == 0) {
        if (rights == child_rights::unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(3);
        }
        body();
        fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::string("waitpid: ") + strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "could not drop privileges";
    return "child failed, status " + std::to_string(status);
}

}  // namespace korvane_test
