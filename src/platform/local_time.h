// Local time of a 64-bit clock reading, whatever the width of the C
// library's time_t. On 32-bit Arm, bionic's time_t is 32 bits wide (and so
// is glibc's armhf one by default): a reading past 2038-01-19 does not fit
// it, yet names, day tests and header blocks of such a second must still
// be right.
#pragma once

#include <stdint.h>
#include <time.h>

namespace korvane {

// Fills `out` with the local calendar time of `seconds` since the epoch;
// false when the C library cannot convert it. Takes no lock of its own
// (see local_time_lock.h for the one the library converts under).
bool to_local_time(int64_t seconds, struct tm* out);

}  // namespace korvane
