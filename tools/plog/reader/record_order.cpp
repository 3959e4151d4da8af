/*
 * Bounds from above when a record without a header was written.
 */
#include "reader/record_order.h"

namespace plog {

local_seconds latest_written(local_seconds earliest, bool has_next_header,
                             local_seconds next_header, local_seconds modified) {
    if (has_next_header && next_header >= earliest) return next_header;
    // With `earliest` 100 and `modified` 90 this gives 100, so the range never inverts.
    return modified > earliest ? modified : earliest;
}

}  // namespace plog
