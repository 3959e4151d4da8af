// A forked child holds copies of the other threads' memory, which no thread
// of its own reaches: the leak check of a sanitizer build is for the test
// process only. Included by one file of a test program that forks children
// which exit normally.
#pragma once

#include <unistd.h>

namespace korvane_test {
inline const pid_t test_process = getpid();
}  // namespace korvane_test

extern "C" int __lsan_is_turned_off() { return getpid() != korvane_test::test_process; }
