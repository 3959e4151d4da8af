#pragma once

namespace korvane {

// The name of today's most recently modified record file of `prefix` in
// the module directory open as `dir_fd`, allocated with malloc and
// released by the caller with free; null when there is none. The
// directory is reached only through `dir_fd` (the lookup moves its
// listing position), so a name swapped meanwhile changes nothing.
char* find_latest_file(int dir_fd, const char* prefix);

}  // namespace korvane
