// What the passes of one record judge by, taken once at the top of
// write_file and handed down (as LevelDB hands down its options):
//
//   now      the clock when the record began: the root pass's and the
//            trim's start, the lookup's "today", the new file's name and
//            the header block's time, all of one second
//   limits   the limits in force after the record's reload of the
//            settings: the root pass, the trim and the writer's room test
//            and cut judge by the same figures, whatever another thread
//            reloads meanwhile
//
// A pass still reads the clock again for an entry dated later than `now`
// (age_order.h), so that an entry changed while it runs is never taken for
// one set before the clock went back.
#pragma once

#include <stdint.h>

#include "quota/limits.h"

namespace korvane {

struct record_context {
    int64_t now;
    store_limits limits;
};

}  // namespace korvane
