#include "platform/thread_id.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane {
namespace {

thread_local pid_t t_thread_id = 0;

// Runs on the forking thread, the child's only one: no other thread's
// remembered id exists in the child.
void forget_in_child() { t_thread_id = 0; }

__attribute__((constructor)) void install_child_handler() {
    pthread_atfork(nullptr, nullptr, forget_in_child);
}

}  // namespace

pid_t current_thread_id() {
    if (t_thread_id == 0) t_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    return t_thread_id;
}

}  // namespace korvane
