// The three size limits of the store, library-wide. They start at their
// defaults when the library is loaded, change only when a settings value is
// applied, and are never reset (the test variant resets them for each
// test: testing/limits_reset.h). Reads and writes are relaxed atomics: a
// reader on another thread sees the old or the new value.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr uint64_t DEFAULT_MAX_FILE_SIZE = 1ull << 20;
inline constexpr uint64_t DEFAULT_MAX_MODULE_SIZE = 1ull << 20;
inline constexpr uint64_t DEFAULT_MAX_ROOT_SIZE = 25ull << 20;

// The limits in force, and what applying the settings values makes of
// them: "file_size" sets both the file and the module limit, "dir_size" the
// root limit. A value that is missing (null) or does not read as a size
// changes nothing.
struct store_limits {
    uint64_t file;
    uint64_t module;
    uint64_t root;
};
inline constexpr store_limits DEFAULT_LIMITS{DEFAULT_MAX_FILE_SIZE, DEFAULT_MAX_MODULE_SIZE,
                                             DEFAULT_MAX_ROOT_SIZE};
store_limits apply_size_settings(store_limits current, const char* file_size,
                                 const char* dir_size);

uint64_t max_file_size();
uint64_t max_module_size();
uint64_t max_root_size();

// Reloads the limits from "file_size" and "dir_size" of the settings file;
// returns the limits in force after it, for the caller to judge by.
store_limits reload_limits();

}  // namespace korvane
