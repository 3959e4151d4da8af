// parse_xml's results: one buffer per thread, which stays the thread's
// until its next call, whatever runs at its exit.
//
// A buffer is never freed: when its thread exits it goes back to the
// library's list for a later thread, so a result handed to another thread
// stays readable memory. The thread gives it back from a pthread key's
// destructor; a destructor of the client's that runs later and calls
// parse_xml again takes a buffer afresh, which the key's next round of
// destructors gives back (one left at the last round stays taken). The
// list is lock free: a thread that exits or forks never waits, and a
// thread that vanished mid-way costs one buffer at most.
#pragma once

#include <stddef.h>

#include "settings/settings_lookup.h"

namespace korvane {

inline constexpr size_t RESULT_CAPACITY = SETTINGS_VALUE_MAX + 1;

// The calling thread's buffer of RESULT_CAPACITY bytes; null when none
// can be had (no memory).
char* this_threads_result();

}  // namespace korvane
