// What plog stats and plog report read of a store, through the reader
// core (store_reader.h): the selected records counted into buckets, every
// record per minute for the rates over the last hour of writing, and what
// the quota passes see of every module (its files' sizes and times, its
// directory's time), from a store or an export bundle. Reads only.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/plog.h"
#include "quota/limits.h"
#include "reader/reading_options.h"
#include "reader/record_reader.h"
#include "reader/stats_rules.h"

namespace plog {

struct module_stats {
    std::string name;
    bool selected = false;  // named by --module (all are, without it)
    module_series series{BUCKET_LADDER[0]};  // the selected records
    double rate = 0;        // bytes a second over the rate window, every record
};

struct store_stats {
    std::string root;
    bool bundle = false;
    korvane::store_limits limits{};
    limits_source limits_origin = limits_source::settings;  // where the limits come from
    // Times shown: on the store's wall clock, or in UTC under --utc. The
    // zone is unknown for a copy read without --timezone.
    bool utc = false;
    bool zone_known = false;
    std::string zone;
    // The chart's span: the records' times without those far apart.
    time_span span;
    bool has_span = false;
    uint64_t outlying_records = 0;
    bool purge_order_known = true;  // false for a bundle without directory times
    bool clock_stepped = false;     // the records show a clock set back
    local_seconds rate_from = 0;    // the rate window, in shown times
    local_seconds rate_to = 0;
    int64_t bucket = 0;         // the width in seconds
    bool bucket_chosen = true;  // by the span, not --bucket
    std::vector<module_stats> modules;      // every module, sorted by name
    std::vector<quota_module> quota;        // the same modules, as the passes see them
    int64_t clock = 0;          // the system time the forecast starts from
    local_seconds shown_clock = 0;  // the same, as times are shown
    bool clock_is_now = true;   // the live store: else the store's newest time
    int64_t rate_window = 0;    // seconds
    local_seconds newest = 0;   // the newest record of the store
    bool has_records = false;
    quota_forecast forecast;
    int failures = 0;           // modules or files that could not be read
};

// Whether a bucket of the stats' width starting at `start` lies outside
// the chart's span (it holds records set apart).
bool is_outlying(const store_stats& stats, local_seconds start);

// A shown time with its zone: "2026-03-01 10:00:00 UTC", "... +09:00",
// or with no mark when the zone is unknown; `minutes` drops the seconds.
std::string zoned_time_text(const store_stats& stats, local_seconds t, bool minutes = false);

// The zone shown times are in: "UTC", a zone name, or null for JSON.
std::string zone_label(const store_stats& stats);

// A record as the walk hands it to an optional visitor (plog report's table).
struct visited_record {
    std::string_view module;
    std::string_view file;
    const record_entry& entry;
};
using record_visitor = std::function<void(const visited_record&)>;

// Gathers the figures of the store `options` names; options.bucket is
// the width --bucket gave, or 0 to choose it by the span of the
// selection. Returns 0, or the exit status when the store cannot be read
// at all (said why); unreadable modules and files count in `failures`.
int gather_store_stats(reading_options& options, store_stats* out,
                       const record_visitor& visit = nullptr);

}  // namespace plog
