// The calling thread's kernel id, asked of the kernel once per thread:
// glibc's gettid is a system call on every call (bionic keeps it in the
// thread), and the library names its thread on every call.
#pragma once

#include <sys/types.h>

namespace korvane {

// The id of the calling thread. In the child of a fork the forking thread
// has a new id: the remembered one is dropped by the library's child
// handler, so a call made from a child handler registered before the
// library's may still read the parent's.
pid_t current_thread_id();

}  // namespace korvane
