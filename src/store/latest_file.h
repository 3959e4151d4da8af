#pragma once

namespace korvane {

// For `path` = module directory + "/" + file-name prefix: the name (not the
// path) of today's most recently modified record file of the prefix,
// allocated with malloc and released by the caller with free; null when
// there is none.
char* find_latest_file(const char* path);

}  // namespace korvane
