// The choices the quota passes make, as plain functions of what they read
// of the store (sizes, modification times, the limits, the pass's clock).
// The passes (root_quota.cpp, module_trim.cpp) and the writer's room test
// apply them to the store; plog's forecast applies the same ones to a
// store played forward, so that what it names is what the passes delete.
//
//   root purge    when every module's regular files add up to the root
//                 limit: the entry unchanged longest (age_order.h) goes,
//                 never one changed in the pass's own second
//   module trim   when a module's regular files add up to its limit: its
//                 least recently modified file goes, the first listed of
//                 identical times
//   room          a record goes into the latest file while the file stays
//                 within the file limit with it, else into a new file
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "quota/age_order.h"

namespace korvane {

// Whether a total of `total` bytes has reached `limit` (a pass deletes then).
inline bool reaches_limit(uint64_t total, uint64_t limit) { return total >= limit; }

// Whether an entry of age `age` may be purged by a pass that began at
// `pass_start`: one changed in the pass's second (a module that just got
// a new record file) never may.
inline bool may_purge(const entry_age& age, int64_t pass_start) {
    return age.future || age.seconds < pass_start;
}

// Whether an entry of age `age` takes the purge candidate's place: it may
// be purged, and there is no candidate yet or it is strictly older, so of
// identical times the first listed stays.
inline bool takes_purge_place(const entry_age& age, int64_t pass_start, bool have_candidate,
                              const entry_age& candidate) {
    return may_purge(age, pass_start) && (!have_candidate || is_older(age, candidate));
}

// The index of the entry the trim deletes among `count` (>= 1), whose ages
// `age_of(i)` gives, in listing order: the oldest, the first of identical.
template <typename AgeOf>
size_t trim_choice(size_t count, AgeOf age_of) {
    size_t chosen = 0;
    for (size_t i = 1; i < count; ++i) {
        if (is_older(age_of(i), age_of(chosen))) chosen = i;
    }
    return chosen;
}

// Whether a record of `length` bytes fits into a file of `current_size`
// within `file_limit`.
inline bool has_room(uint64_t length, uint64_t current_size, uint64_t file_limit) {
    uint64_t total;
    if (__builtin_add_overflow(length, current_size, &total)) return false;
    return total <= file_limit;
}

}  // namespace korvane
