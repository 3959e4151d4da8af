// Counts heap allocations of the whole process (malloc, calloc, realloc),
// so that a benchmark can report allocations per record.
#pragma once

#include <cstdint>

namespace korvane_bench {

uint64_t allocation_count();

}  // namespace korvane_bench
