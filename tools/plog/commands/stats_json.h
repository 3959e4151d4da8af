// plog stats --json: the figures as one JSON object, the same the text
// view prints and the report page draws.
//
//   {"log_root"|"bundle": ..., "bucket": "1h", "bucket_seconds": 3600,
//    "bucket_chosen": true, "limits": {...}, "records": N, "bytes": N,
//    "rate_window_seconds": S, "forecast_from": TIME,
//    "modules": [{"module", "records", "bytes", "share_records",
//                 "share_bytes", "first_record", "last_record",
//                 "peak": {"start", "records", "bytes"} | null,
//                 "buckets": [{"start", "records", "bytes"}, ...],
//                 "quota": {"files", "bytes", "limit", "share_of_limit",
//                           "rate_bytes_per_second", "trim_in_seconds",
//                           "trim_file"}}, ...],
//    "root": {"modules", "bytes", "limit", "share_of_limit",
//             "rate_bytes_per_second", "purge_in_seconds", "purge_module",
//             "purge_blocked"}}
//
// "modules" holds the selected modules; "root" weighs every module, as
// the root purge does. Buckets are the non-empty ones, oldest first; a
// time is the device's wall clock, "YYYY-MM-DD HH:MM:SS"; a forecast that
// does not happen within a year is null.
#pragma once

#include <string>

#include "output/json_text.h"
#include "commands/store_stats.h"

namespace plog {

std::string stats_json(const store_stats& stats);

}  // namespace plog
