// The three size limits of the store, library-wide. They start at their
// defaults when the library is loaded, change only when a settings value is
// applied, and are never reset. Reads and writes are relaxed atomics: a
// reader on another thread sees the old or the new value.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr uint64_t DEFAULT_MAX_FILE_SIZE = 1ull << 20;
inline constexpr uint64_t DEFAULT_MAX_MODULE_SIZE = 1ull << 20;
inline constexpr uint64_t DEFAULT_MAX_ROOT_SIZE = 25ull << 20;

uint64_t max_file_size();
uint64_t max_module_size();
uint64_t max_root_size();

// Reloads the limits from "file_size" and "dir_size" of the settings file.
void reload_limits();

}  // namespace korvane
