// Held by every exported call for its whole length.
//
// A call is not cancellable part-way: cancelled inside an open or a read
// (cancellation points), a thread would leave the descriptors its call
// had open and the record it had begun, since the library is built
// without the unwinding that would run its destructors. Cancellation is
// off for the call's length, so a cancel request made meanwhile is acted
// on at the thread's first cancellation point after it. bionic has no
// cancellation.
#pragma once

#include <pthread.h>

#include "platform/fork_state.h"

namespace korvane {

class call_scope {
  public:
    call_scope() {
#if !defined(__BIONIC__)
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state_);
#endif
        catch_up_after_fork();
    }
    ~call_scope() {
#if !defined(__BIONIC__)
        pthread_setcancelstate(cancel_state_, nullptr);
#endif
    }
    call_scope(const call_scope&) = delete;
    call_scope& operator=(const call_scope&) = delete;

  private:
    int cancel_state_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace korvane
