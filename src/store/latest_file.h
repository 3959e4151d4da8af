#pragma once

#include <stdint.h>

#include "platform/malloced.h"

namespace korvane {

// The name of the most recently modified record file of `prefix` dated on
// the local day of `now`, in the module directory open as `dir_fd`; null
// when there is none (or no memory for the name). The
// directory is reached only through `dir_fd` (the lookup moves its
// listing position), so a name swapped meanwhile changes nothing.
malloced_text find_latest_file(int dir_fd, const char* prefix, int64_t now);

}  // namespace korvane
