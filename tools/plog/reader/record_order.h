// The order and the dating rules of a full read, as plain functions of a
// record's figures: every reader that answers without reading all of the
// store (an index of the newest records, say) calls these, so that its
// answer is the one a full read gives.
//
// Order: by time; records of one time by their file's place in (module,
// file name) order, and within one file by offset, which is the order they
// were written in. Across files nothing on disk says which of two records
// of one second came first (the times have one-second resolution and every
// writer appends on its own), so the files' order decides.
//
// Dating: a record with a header was written at its header's time. One
// without lies between the time it is shown with (the header before it in
// its file, else the file name's stamp, else the modification time) and
// the latest time it can have been written: the next header's time in its
// file where that is not earlier (the writer's clock went forward between
// them), else the file's modification time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "reader/record_time.h"

namespace plog {

// What places a record in the merged order.
struct merge_key {
    local_seconds time = 0;  // as shown
    size_t file_order = 0;   // its file's place in (module, file name) order
    uint64_t offset = 0;     // in its file
};

// Whether `a` comes before `b` in the order every reading command prints.
inline bool merges_before(const merge_key& a, const merge_key& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.file_order != b.file_order) return a.file_order < b.file_order;
    return a.offset < b.offset;
}

// The latest time a record without a header can have been written, shown
// with `earliest`: `next_header` (the time of the next record with a
// header in its file, when `has_next_header`) where it is not earlier,
// else the file's modification time `modified` (never before `earliest`).
local_seconds latest_written(local_seconds earliest, bool has_next_header,
                             local_seconds next_header, local_seconds modified);

// Whether a record shown with `earliest` and written by `latest` may lie
// in [since, until] (each bound only where given).
inline bool may_lie_in_window(local_seconds earliest, local_seconds latest, bool has_since,
                              local_seconds since, bool has_until, local_seconds until) {
    return (!has_since || latest >= since) && (!has_until || earliest <= until);
}

}  // namespace plog
