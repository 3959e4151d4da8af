// Runs a piece of the library in a forked child: with the rights of an
// unprivileged user, so that directory permissions bind even when the tests
// run as root, or with limits of its own (descriptors). The child's
// messages go where the parent's standard error goes (a LogCapture); the
// parent checks them and the files the child left.
#pragma once

#include <grp.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/child_run.h"

namespace korvane_test {

enum class child_rights { same, unprivileged };

inline constexpr uid_t NOBODY = 65534;

// Empty when the child ran `body` and exited normally, otherwise why not.
inline std::string run_in_child(child_rights rights, const std::function<void()>& body) {
    child_outcome outcome = run_guarded([&]() -> std::string {
        if (rights == child_rights::unprivileged && geteuid() == 0) {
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
