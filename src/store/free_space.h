#pragma once

namespace korvane {

// True when the file system at the data partition has more than
// MIN_FREE_MB whole megabytes free, counting the blocks reserved for the
// privileged user. Logs and returns false otherwise, and when the file
// system cannot be queried.
bool has_free_space();

}  // namespace korvane
