// The candidate list of the module trim: one place per regular file that
// the first pass counted, filled in listing order by the second pass.
// Places left empty (files that vanished between the passes) keep a past
// time of 0 and an empty name.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "quota/age_order.h"

namespace korvane {

struct trim_place {
    entry_age age;            // of its modification time
    char name[NAME_MAX + 1];  // entry name in the module directory
};

// The index of the oldest place (age_order.h), the earliest place among
// identical times, over all `count` places, filled or not (`count` >= 1).
// An empty place chosen means nothing is deleted: with files gone since
// the count, the directory is likely below its limit already.
size_t choose_trim_place(const trim_place* places, size_t count);

}  // namespace korvane
