#include "platform/local_time_lock.h"

#include <pthread.h>

#include "platform/call_lock.h"

namespace korvane {
namespace {

call_lock g_local_time_lock;

void lock_before_fork() { g_local_time_lock.before_fork(); }
void unlock_in_parent() { g_local_time_lock.after_fork_in_parent(); }
void unlock_in_child() { g_local_time_lock.after_fork_in_child(); }

__attribute__((constructor)) void install_fork_handlers() {
    pthread_atfork(lock_before_fork, unlock_in_parent, unlock_in_child);
}

}  // namespace

local_time_lock::local_time_lock() NO_THREAD_SAFETY_ANALYSIS
    : taken_(g_local_time_lock.acquire()) {}
local_time_lock::~local_time_lock() NO_THREAD_SAFETY_ANALYSIS {
    if (taken_) g_local_time_lock.release();
}

}  // namespace korvane
