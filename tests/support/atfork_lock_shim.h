// A fork as bionic runs it (and musl, and glibc before 2.35): the list of
// pthread_atfork handlers is locked, recursively, from before the prepare
// handlers until after the parent handlers. A second fork, on another
// thread or from a signal handler, waits for the first one's handlers.
//
// A test program that links support/atfork_lock_shim.cpp gets its own
// definitions of fork and of glibc's __register_atfork (what
// pthread_atfork calls, in the program and in a library it loads), for the
// whole process. Not under ThreadSanitizer, whose own fork it would
// replace, nor on bionic, which locks so itself: atfork_lock_shim_active()
// says whether forks lock the list (the shim, or bionic's own).
#pragma once

namespace korvane_test {

bool atfork_lock_shim_active();

}  // namespace korvane_test
