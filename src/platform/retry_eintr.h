// Retrying a system call that a signal interrupted.
#pragma once

#include <errno.h>

namespace korvane {

// Calls `call` again while it fails with EINTR; returns its last result.
template <typename F>
auto retry_eintr(F call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace korvane
