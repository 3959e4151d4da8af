#pragma once

#include <stddef.h>
#include <stdint.h>

namespace korvane {

// Writes into `out` the name of the most recently modified record file of
// `prefix` dated on the local day of `now`, in the module directory open as
// `dir_fd`; false when there is none (or it does not fit `capacity`). The
// directory is reached only through `dir_fd` (the lookup moves its
// listing position), so a name swapped meanwhile changes nothing. Nothing
// is allocated: the caller's buffer holds the answer.
bool find_latest_file(int dir_fd, const char* prefix, int64_t now, char* out, size_t capacity);

}  // namespace korvane
