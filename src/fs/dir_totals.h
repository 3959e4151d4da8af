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

// What add_entry found the entry to be.
enum class counted_as {
    unreadable,  // its status could not be read: `*err` says why
    regular,     // a regular file: `*st` is its status
    other,
};

// Adds the entry `name` of the directory `dir_fd` to `totals`.
counted_as add_entry(dir_totals* totals, int dir_fd, const char* name, struct stat* st, int* err);

// A hook that wants to be told of nothing.
struct no_hook {
    template <typename... Args>
    void operator()(Args&&...) const {}
};

// Totals every entry the reader yields from where it stands, telling
// `on_unreadable(name, err)` of an entry whose status cannot be read and
// `on_regular(name, st)` of every regular file.
template <size_t BUFFER_SIZE, typename OnUnreadable, typename OnRegular>
dir_totals total_entries(basic_dir_reader<BUFFER_SIZE>& dir, OnUnreadable&& on_unreadable,
                         OnRegular&& on_regular) {
    dir_totals totals;
    while (const char* name = dir.next()) {
        struct stat st;
        int err = 0;
        switch (add_entry(&totals, dir.fd(), name, &st, &err)) {
            case counted_as::unreadable: on_unreadable(name, err); break;
            case counted_as::regular: on_regular(name, st); break;
            case counted_as::other: break;
        }
    }
    return totals;
}

template <size_t BUFFER_SIZE>
dir_totals total_entries(basic_dir_reader<BUFFER_SIZE>& dir) {
    return total_entries(dir, no_hook{}, no_hook{});
}

// The same hooks as plain function pointers with a context, for plog's
// status view.
struct dir_totals_hooks {
    void (*on_unreadable)(void* context, const char* name, int err) = nullptr;
    void (*on_regular)(void* context, const char* name, const struct stat& st) = nullptr;
    void* context = nullptr;
};

template <size_t BUFFER_SIZE>
dir_totals total_entries(basic_dir_reader<BUFFER_SIZE>& dir, const dir_totals_hooks& hooks) {
    return total_entries(
        dir,
        [&](const char* name, int err) {
            if (hooks.on_unreadable) hooks.on_unreadable(hooks.context, name, err);
        },
        [&](const char* name, const struct stat& st) {
            if (hooks.on_regular) hooks.on_regular(hooks.context, name, st);
        });
}

}  // namespace korvane
