/*
 * The constructor blocks SIGXFSZ and records the thread's earlier state; from that record the
 * destructor first takes a newly pending signal, then unblocks, as the reverse order would deliver
 * it.
 */
#include "platform/file_size_signal.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

namespace korvane {
namespace {

bool has_file_size_limit() {
    struct rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool is_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

sigset_t only_sigxfsz() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

}  // namespace

file_size_signal_guard::file_size_signal_guard() {
    // Leaves active_ false, so the destructor does nothing even if a limit is set meanwhile.
    if (!has_file_size_limit()) return;
    int saved_errno = errno;
    const sigset_t set = only_sigxfsz();
    sigset_t old;
    sigemptyset(&old);
    active_ = pthread_sigmask(SIG_BLOCK, &set, &old) == 0;
    was_blocked_ = sigismember(&old, SIGXFSZ) == 1;
    // Read once blocked: a pending signal not blocked before was on its way.
    was_pending_ = active_ && is_pending();
    errno = saved_errno;
}

file_size_signal_guard::~file_size_signal_guard() {
    if (!active_) return;
    // Keeps the guarded write's errno, such as EFBIG, for the caller.
    int saved_errno = errno;
    const sigset_t set = only_sigxfsz();
    if (!was_pending_ && is_pending()) {
        const struct timespec now = {0, 0};
        // With a zero timeout a signal already gone gives EAGAIN and ends the loop.
        while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // A nested guard finds the signal blocked and leaves it so for the outer one.
    if (!was_blocked_) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    errno = saved_errno;
}

}  // namespace korvane
