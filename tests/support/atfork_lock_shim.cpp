/*
 * Keeps fork handlers in a fixed table under one mutex and runs them around the C library's fork.
 * Registration appends to the table; fork holds the mutex from the prepare handlers through the
 * parent ones. The child runs its own handlers, then resets its copy.
 */
#include "support/atfork_lock_shim.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__BIONIC__)
#define KORVANE_SHIM_OFF 1
#define KORVANE_LIBC_LOCKS_ITSELF 1
#elif defined(__SANITIZE_THREAD__)
#define KORVANE_SHIM_OFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_SHIM_OFF 1
#endif
#endif

namespace {

#if !defined(KORVANE_SHIM_OFF)

struct handlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
constexpr int MAX_HANDLERS = 64;
handlers g_list[MAX_HANDLERS];
int g_count = 0;
// Recursive, so a handler that registers or forks on the forking thread does not block on the lock
// already held.
pthread_mutex_t g_list_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

using fork_fn = pid_t (*)();

// glibc's own fork, which still takes the allocator's locks around the
// child's making; its handler list holds only what glibc registers itself.
fork_fn real_fork() {
    static fork_fn fn = reinterpret_cast<fork_fn>(dlsym(RTLD_NEXT, "fork"));
    if (!fn) {
        dprintf(2, "atfork shim: no fork behind the program's own\n");
        abort();
    }
    return fn;
}

#endif

}  // namespace

#if !defined(KORVANE_SHIM_OFF)

extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void*) {
    pthread_mutex_lock(&g_list_lock);
    int result = 0;
    if (g_count < MAX_HANDLERS) {
        g_list[g_count++] = {prepare, parent, child};
    } else {
        result = 12;  // ENOMEM
    }
    pthread_mutex_unlock(&g_list_lock);
    return result;
}

extern "C" pid_t fork() {
    fork_fn forker = real_fork();
    pthread_mutex_lock(&g_list_lock);
    // Newest first: with A then B registered, prepare runs B, A; the later loops run A, B.
    for (int i = g_count - 1; i >= 0; --i) {
        if (g_list[i].prepare) g_list[i].prepare();
    }
    pid_t pid = forker();
    if (pid == 0) {
        for (int i = 0; i < g_count; ++i) {
            if (g_list[i].child) g_list[i].child();
        }
        // The lock's recorded owner is the parent's thread ID, which differs in the child, so
        // unlocking would fail and leave it held.
        pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
        g_list_lock = fresh;
        return 0;
    }
    // A failed fork (-1) also comes here, so prepare handlers still get their counterparts.
    for (int i = 0; i < g_count; ++i) {
        if (g_list[i].parent) g_list[i].parent();
    }
    pthread_mutex_unlock(&g_list_lock);
    return pid;
}

#endif

namespace korvane_test {

bool atfork_lock_shim_active() {
#if defined(KORVANE_LIBC_LOCKS_ITSELF)
    return true;
#elif defined(KORVANE_SHIM_OFF)
    return false;
#else
    return true;
#endif
}

}  // namespace korvane_test
