// Waiting for a forked child that a deadlock would leave running for good.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <string>

namespace korvane_test {

// Long enough for a child of a sanitized process, or one under emulation,
// on a loaded two-core machine (a passing run never waits it out: children
// end within milliseconds); a child that deadlocked never ends.
inline constexpr int CHILD_DEADLINE_MS = 10000;

enum class child_end { exited_0, failed, hung };

// Waits up to the deadline for `child`; one still running then is killed.
// `status` gets its wait status when it ended.
inline child_end await_child_end(pid_t child, int* status = nullptr) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_DEADLINE_MS);
    const struct timespec pause = {0, 1000 * 1000};
    for (;;) {
        int got_status = 0;
        if (waitpid(child, &got_status, WNOHANG) == child) {
            if (status) *status = got_status;
            return WIFEXITED(got_status) && WEXITSTATUS(got_status) == 0 ? child_end::exited_0
                                                                         : child_end::failed;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return child_end::hung;
}

// "" when `child` ended with status 0 within the deadline; else what went
// wrong.
inline std::string await_child(pid_t child) {
    int status = 0;
    switch (await_child_end(child, &status)) {
        case child_end::exited_0: return "";
        case child_end::failed: return "child ended with status " + std::to_string(status);
        case child_end::hung: break;
    }
    return "child hung";
}

}  // namespace korvane_test
