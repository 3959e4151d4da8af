// Runs part of a test in a forked child: to give it a mount namespace of
// its own with a sized tmpfs, the rights of an unprivileged user (so that
// directory permissions bind even when the tests run as root), or limits
// of its own (descriptors); to keep process-wide changes out of the test
// process; and to survive a crash or a hang of the code under test. The
// child reports through a pipe; gtest assertions made in it would be lost,
// so a body returns its problems as text. The child's messages go where
// the parent's standard error goes (a LogCapture).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace korvane_test {

struct child_outcome {
    enum kind_t { passed, failed, skipped };
    kind_t kind;
    std::string text;  // the problems, or why the child was skipped
};

// Runs `body` in a child; "" from the body means it passed. A child that
// runs longer than `hang_guard_seconds` is killed and fails.
child_outcome run_guarded(const std::function<std::string()>& body, unsigned hang_guard_seconds = 120);

// As run_guarded, with a tmpfs mounted at `target` with `options` (for
// example "size=64k") in a private mount namespace. Skipped, with the
// reason, when the process is not root or the kernel refuses.
child_outcome run_on_tmpfs(const std::string& target, const std::string& options,
                             const std::function<std::string()>& body,
                             unsigned hang_guard_seconds = 120);

enum class child_rights { same, unprivileged };

inline constexpr uid_t NOBODY = 65534;

// Runs `body` in a child, as an unprivileged user when asked. Empty when
// the child ran `body` and exited normally, otherwise why not.
std::string run_in_child(child_rights rights, const std::function<void()>& body);

// Collects the problems a child body finds.
class problems {
  public:
    void check(bool ok, const std::string& what) {
        if (!ok) add(what);
    }
    void add(const std::string& what) { text_ += what + "\n"; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace korvane_test

// Skips the test when the child was skipped, fails it when the child
// found problems, crashed or hung.
#define KORVANE_EXPECT_CHILD(outcome)                                                   \
    do {                                                                                \
        ::korvane_test::child_outcome korvane_o_ = (outcome);                           \
        if (korvane_o_.kind == ::korvane_test::child_outcome::skipped)                  \
            GTEST_SKIP() << korvane_o_.text;                                            \
        EXPECT_EQ(korvane_o_.kind, ::korvane_test::child_outcome::passed) << korvane_o_.text; \
    } while (0)
