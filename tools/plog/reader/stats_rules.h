// The figures of plog stats as plain functions of what the store holds:
// records counted into time buckets, each module's peak and share, and a
// forecast of the quota passes (when a module loses its oldest file, when
// the root purges a module, and which one) by the rules the library
// applies before every record. No I/O: the walk (store_stats.h) gathers
// the inputs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "quota/limits.h"
#include "reader/record_time.h"

namespace plog {

// Bucket widths chosen by the span, finest first; each divides the next,
// so counts kept at one width are regrouped exactly at a wider one.
inline constexpr int64_t BUCKET_LADDER[] = {60,    300,   600,   1800,  3600,
                                            10800, 21600, 43200, 86400, 604800};
// The most buckets a chosen width gives over the span (a chart's width).
inline constexpr int64_t CHOSEN_BUCKETS_MAX = 60;

// "30s", "10m", "1h", "1d", "1w" (a whole count and one unit); false for
// anything else, zero or a width that does not fit.
bool read_bucket_width(const char* text, int64_t* seconds);

// "10m", "1h", "1d": the width as --bucket takes it.
std::string bucket_width_text(int64_t seconds);

// The narrowest width of the ladder that covers `span` seconds in at most
// CHOSEN_BUCKETS_MAX buckets; the widest when none does.
int64_t bucket_for_span(int64_t span);

// The start of the bucket of width `width` that holds `t` (local calendar
// seconds, so days start at the device's midnight, and a width of whole
// weeks on a Monday).
local_seconds bucket_start(local_seconds t, int64_t width);

struct bucket_count {
    local_seconds start = 0;
    uint64_t records = 0;
    uint64_t bytes = 0;
};

// One module's records over the selection, bucketed. Bytes are a record's
// bytes as the file holds them (header block and CR LF included), so they
// add up to what the records take on disk.
class module_series {
  public:
    explicit module_series(int64_t width) : width_(width) {}
    void add(local_seconds t, uint64_t bytes);
    // Regroups the counts at `width`, a multiple of the current one.
    void widen(int64_t width);
    int64_t width() const { return width_; }
    size_t bucket_count_held() const { return buckets_.size(); }
    // The non-empty buckets, oldest first.
    std::vector<bucket_count> buckets() const;
    uint64_t records() const { return records_; }
    uint64_t bytes() const { return bytes_; }
    bool empty() const { return records_ == 0; }
    local_seconds first() const { return first_; }
    local_seconds last() const { return last_; }

  private:
    int64_t width_;
    std::map<local_seconds, bucket_count> buckets_;
    uint64_t records_ = 0;
    uint64_t bytes_ = 0;
    local_seconds first_ = 0;
    local_seconds last_ = 0;
};

// The bucket with the most bytes; the earliest of equal ones. False when
// there is none.
bool peak_bucket(const std::vector<bucket_count>& buckets, bucket_count* peak);

// `part` of `whole` as a fraction from 0 to 1; 0 when `whole` is 0.
double share_of(uint64_t part, uint64_t whole);

// The recent rate: bytes a second over the whole buckets that span the
// last `window` seconds, the last of them the one holding `end`.
double rate_over(const std::vector<bucket_count>& buckets, int64_t width, local_seconds end,
                 int64_t window);

// The span of the chart: the records' times without those far apart
// from the rest (a boot before the clock was set dates a record 1970).
// `buckets` are every module's non-empty buckets of one width, sorted by
// start. An end bucket is set apart while the gap to the next is at least
// OUTLIER_GAP_MIN and longer than the span of the rest, up to one in a
// hundred records (one at least).
inline constexpr int64_t OUTLIER_GAP_MIN = 7 * 86400;
struct time_span {
    local_seconds from = 0;  // the first bucket start kept
    local_seconds to = 0;    // the last bucket start kept
    bool trimmed = false;    // records were set apart
};
time_span dense_span(const std::vector<bucket_count>& buckets);

// A clock set back, as one file's records show it: in file order (the
// order the reader core hands a file's records over in), a record dated
// earlier than one before it. Steps shorter than STEP_BACK_MIN (threads
// racing within a second or two, a small time correction) change no
// window by much and are not watched. The last step of a file is kept.
inline constexpr int64_t STEP_BACK_MIN = 60;
class step_watch {
  public:
    void add(local_seconds t);
    bool stepped() const { return stepped_; }
    local_seconds before() const { return before_; }        // the latest time before the step
    local_seconds after() const { return after_; }          // the first time after it
    local_seconds after_end() const { return after_end_; }  // the latest time after it

  private:
    bool any_ = false;
    local_seconds latest_ = 0;
    bool stepped_ = false;
    local_seconds before_ = 0;
    local_seconds after_ = 0;
    local_seconds after_end_ = 0;
};

// Times as they were written, whatever the clock did: after the largest
// step back seen, a time later than every time written since (`after_end`)
// and no later than the step's start was written before it, and is moved
// back by the step, so that the last hour of writing is the last hour as
// written. A store with no step reads every time as it is.
// On a live store a time later than the clock was written before a step
// back, by how much earlier no file may tell: it is earlier than anything
// written since (as the quota passes rank it), outside every window.
inline constexpr local_seconds WRITTEN_BEFORE_A_STEP = INT64_MIN / 4;
struct writing_scale {
    bool stepped = false;
    local_seconds before = 0;
    local_seconds after = 0;
    local_seconds after_end = 0;
    bool live = false;
    local_seconds now = 0;  // a live store's clock
    local_seconds as_written(local_seconds t) const {
        if (stepped && t > after_end && t <= before) return t - (before - after);
        if (live && t > now) return WRITTEN_BEFORE_A_STEP;
        return t;
    }
};
// The largest step of `watches`. `live`: the store is the library's own,
// `now` its clock, and nothing is written later than that.
writing_scale writing_scale_of(const std::vector<step_watch>& watches, bool live, local_seconds now);

// ---- The quota forecast ----

// A record file as the quota passes see it: a regular file directly in a
// module directory.
struct quota_file {
    std::string name;
    uint64_t size = 0;
    int64_t modified_seconds = 0;  // the file's modification time (system clock)
    int64_t modified_nanoseconds = 0;
};

// A module directory as the root purge sees it, with its files in listing
// order and the rate its records arrive at.
struct quota_module {
    std::string name;
    int64_t modified_seconds = 0;  // the directory's modification time
    int64_t modified_nanoseconds = 0;
    std::vector<quota_file> files;
    double rate = 0;  // bytes a second, recent
};

struct module_forecast {
    std::string module;
    uint64_t bytes = 0;             // as the module trim totals it
    bool trims = false;             // within the horizon
    double trim_in = 0;             // seconds from now
    std::string trim_file;          // the file the first trim deletes
};

struct root_forecast {
    uint64_t bytes = 0;       // as the root purge totals it
    bool purges = false;      // within the horizon
    double purge_in = 0;      // seconds from now
    std::string purge_module; // the module directory the first purge deletes
    bool no_candidate = false;  // the total reaches the limit, but every module changes then
};

struct quota_forecast {
    std::vector<module_forecast> modules;  // in the order given
    root_forecast root;
};

// How far ahead the forecast looks; events later than that are "never".
inline constexpr double FORECAST_HORIZON = 366.0 * 86400;

// Plays the store forward at each module's rate, by the rules the library
// applies before every record: the root purge when all record files add
// up to the root limit (the module directory unchanged longest goes, one
// changed in the current second never), then the module trim when a
// module's files add up to its limit (its least recently modified file
// goes), then the record lands in the module's newest file while that has
// room, else in a new file. A new file or a deleted one changes its
// module directory; appending does not. `now` is the system clock the
// directory and file times are read against; a new local day (its
// midnight `next_midnight` seconds from now, then every 86,400 s) starts
// a new file in each module that writes.
quota_forecast forecast_quota(const std::vector<quota_module>& modules,
                              const korvane::store_limits& limits, int64_t now,
                              double next_midnight);

}  // namespace plog
