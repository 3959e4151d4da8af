#include "platform/local_time_lock.h"

#include <pthread.h>

namespace korvane {
namespace {

pthread_mutex_t g_local_time_lock = PTHREAD_MUTEX_INITIALIZER;

void lock_before_fork() { pthread_mutex_lock(&g_local_time_lock); }
// In the child as in the parent: the thread that forked holds it.
void unlock_after_fork() { pthread_mutex_unlock(&g_local_time_lock); }

__attribute__((constructor)) void install_fork_handlers() {
    pthread_atfork(lock_before_fork, unlock_after_fork, unlock_after_fork);
}

}  // namespace

local_time_lock::local_time_lock() { pthread_mutex_lock(&g_local_time_lock); }
local_time_lock::~local_time_lock() { pthread_mutex_unlock(&g_local_time_lock); }

}  // namespace korvane
