// What a directory holds directly in it, from one status reading per entry
// (links not followed, nothing entered): the figures the quota passes and
// plog's status view judge a directory by.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "fs/dir_reader.h"

namespace korvane {

// `total` + `size`, saturating: a total never wraps below a limit.
inline uint64_t add_size(uint64_t total, uint64_t size) {
    return size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

struct dir_totals {
    size_t regular_files = 0;
    uint64_t regular_bytes = 0;    // saturating
    bool has_subdirectory = false;
    bool has_other_entry = false;  // anything else, an entry without status included
};

// What a caller wants to be told of while the entries are totalled.
struct dir_totals_hooks {
    // An entry whose status cannot be read, with the error number.
    void (*on_unreadable)(void* context, const char* name, int err) = nullptr;
    // A regular file, with its status.
    void (*on_regular)(void* context, const char* name, const struct stat& st) = nullptr;
    void* context = nullptr;
};

// Adds the entry `name` of the directory `dir_fd` to `totals`.
void add_entry(dir_totals* totals, int dir_fd, const char* name, const dir_totals_hooks& hooks);

// Totals every entry the reader yields from where it stands.
template <size_t BUFFER_SIZE>
dir_totals total_entries(basic_dir_reader<BUFFER_SIZE>& dir, const dir_totals_hooks& hooks = {}) {
    dir_totals totals;
    while (const char* name = dir.next()) add_entry(&totals, dir.fd(), name, hooks);
    return totals;
}

}  // namespace korvane
