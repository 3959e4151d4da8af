// What the library knows about forks of its client, kept so that none of
// its fork handlers ever waits.
//
// A client forks at any moment: from a thread while others are inside the
// library, from its own pthread_atfork handlers, or from a signal handler
// that interrupted a call of the very thread that forks. Handlers that
// wait there hang: for a client mutex another thread holds while it calls
// in, for the C library's handler-list lock that a second fork holds, for
// a thread that was cancelled or jumped out of a call and never comes back.
// So the parent keeps going untouched, and the child (whose only thread is
// the one that forked) puts the library's per-process state right itself:
// whatever a vanished thread held is let go, what the forking thread held
// stays held by it, as its interrupted call goes on in the child too.
//
// Threads are told apart by their C library handle (pthread_self): it is
// read without a system call and is the same in the child as in the
// parent thread that forked it. The handlers never wait, allocate or touch
// thread-local storage, so they are safe in a signal handler.
#pragma once

#include <stdint.h>

namespace korvane {

// The calling thread, as compared with an owner that state records.
uintptr_t this_thread_token();

// Puts per-process state right in a child; `forking_thread` is the token
// of the child's only thread. Registered from load-time constructors (a
// handful at most); each runs once in every child, before the child's
// first library call.
using fork_child_reset = void (*)(uintptr_t forking_thread);
void on_fork_child(fork_child_reset reset);

// At the start of every call: in a child whose library child handler has
// not run yet (the client's own child handler, registered first, calls
// in), runs the resets now.
void catch_up_after_fork();

// True on a thread that is forking: between the library's prepare handler
// and its parent or child handler, and while write_cmd forks a command
// (marked with command_fork_scope, also in that command's child).
bool fork_in_progress_here();

// Marks the calling thread as forking for a command of write_cmd, from
// before its fork() until it returns in the parent; the child keeps the
// mark until it execs.
class command_fork_scope {
  public:
    command_fork_scope();
    ~command_fork_scope();
    command_fork_scope(const command_fork_scope&) = delete;
    command_fork_scope& operator=(const command_fork_scope&) = delete;
};

}  // namespace korvane
