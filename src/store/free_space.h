#pragma once

#include <stdint.h>

namespace korvane {

// Whole megabytes in `free_blocks` blocks of `block_size` bytes,
// saturating: a huge file system is simply "enough".
inline uint64_t free_megabytes(uint64_t block_size, uint64_t free_blocks) {
    uint64_t bytes;
    if (__builtin_mul_overflow(block_size, free_blocks, &bytes)) bytes = UINT64_MAX;
    return bytes >> 20;
}

// True when the file system at the data partition has more than
// MIN_FREE_MB whole megabytes free, counting the blocks reserved for the
// privileged user. Logs and returns false otherwise, and when the file
// system cannot be queried.
bool has_free_space();

}  // namespace korvane
