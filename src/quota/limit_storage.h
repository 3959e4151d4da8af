// Where the limits in force live: one relaxed atomic each, constant
// initialised when the library is loaded, never destroyed. Read and written
// only by quota/limits.cpp and, in the test variant, by the reset of
// testing/limits_reset.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "quota/limits.h"

namespace korvane::limit_storage {

inline std::atomic<uint64_t> max_file{DEFAULT_MAX_FILE_SIZE};
inline std::atomic<uint64_t> max_module{DEFAULT_MAX_MODULE_SIZE};
inline std::atomic<uint64_t> max_root{DEFAULT_MAX_ROOT_SIZE};

}  // namespace korvane::limit_storage
