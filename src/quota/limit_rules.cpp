/*
 * Works on a by-value copy of the limits, so the caller's own stay untouched.
 */
#include "quota/limits.h"
#include "settings/settings_value.h"

namespace korvane {

store_limits apply_size_settings(store_limits current, const char* file_size,
                                 const char* dir_size) {
    uint64_t bytes;
    // `bytes` starts uninitialised and is used only after a successful read.
    if (file_size && read_megabytes(file_size, &bytes)) {
        current.file = bytes;
        current.module = bytes;
    }
    if (dir_size && read_megabytes(dir_size, &bytes)) current.root = bytes;
    return current;
}

}  // namespace korvane
