// The candidate list of the module trim: one place per regular file that
// the first pass counted, filled in listing order by the second pass.
// Places left empty (files that vanished between the passes) keep a past
// time of 0, a size of 0 and an empty name.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "quota/age_order.h"

namespace korvane {

struct trim_place {
    entry_age age;            // of its modification time
    uint64_t size;            // as the second pass read it
    char name[NAME_MAX + 1];  // entry name in the module directory
};

// The place whose file the trim deletes, or null when none goes: the
// oldest place (age_order.h), the earliest among identical times, over all
// `count` places, filled or not (`count` >= 1). An empty place chosen
// means nothing is deleted: with files gone since the count, the
// directory is likely below its limit already. Nothing goes either when
// the listed files no longer add up to `limit`: between the passes
// another writer's trim deleted a file the count saw, and a record file
// made since (as young as files come) must not be taken in its place.
const trim_place* choose_trim_place(const trim_place* places, size_t count, uint64_t limit);

}  // namespace korvane
