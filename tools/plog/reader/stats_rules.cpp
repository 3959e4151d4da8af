#include "reader/stats_rules.h"

#include <ctype.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "fs/dir_totals.h"
#include "quota/quota_rules.h"

namespace plog {

namespace {

struct width_unit {
    char unit;
    int64_t seconds;
};
constexpr int64_t WEEK = 604800;
constexpr local_seconds FIRST_MONDAY = 4 * 86400;
constexpr width_unit UNITS[] = {{'w', 604800}, {'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

}  // namespace

bool read_bucket_width(const char* text, int64_t* seconds) {
    if (!text || !isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long count = strtoull(text, &end, 10);
    if (errno != 0 || count == 0 || end[0] == '\0' || end[1] != '\0') return false;
    for (const width_unit& u : UNITS) {
        if (*end != u.unit) continue;
        if (count > static_cast<unsigned long long>(INT64_MAX / u.seconds)) return false;
        *seconds = static_cast<int64_t>(count) * u.seconds;
        return true;
    }
    return false;
}

std::string bucket_width_text(int64_t seconds) {
    for (const width_unit& u : UNITS) {
        if (seconds % u.seconds == 0) return std::to_string(seconds / u.seconds) + u.unit;
    }
    return std::to_string(seconds) + "s";
}

int64_t bucket_for_span(int64_t span) {
    for (int64_t width : BUCKET_LADDER) {
        // Buckets a span starting anywhere in a bucket can touch.
        if (span / width + 1 <= CHOSEN_BUCKETS_MAX) return width;
    }
    return BUCKET_LADDER[sizeof BUCKET_LADDER / sizeof BUCKET_LADDER[0] - 1];
}

local_seconds bucket_start(local_seconds t, int64_t width) {
    // Weeks start on a Monday: 1970-01-01 was a Thursday, the 5th a Monday.
    const local_seconds origin = width % WEEK == 0 ? FIRST_MONDAY : 0;
    local_seconds from = t - origin;
    local_seconds q = from / width;
    if (from % width != 0 && from < 0) --q;  // floor, for times before the origin
    return q * width + origin;
}

void module_series::add(local_seconds t, uint64_t bytes) {
    bucket_count& b = buckets_[bucket_start(t, width_)];
    b.start = bucket_start(t, width_);
    ++b.records;
    b.bytes += bytes;
    if (records_ == 0 || t < first_) first_ = t;
    if (records_ == 0 || t > last_) last_ = t;
    ++records_;
    bytes_ += bytes;
}

void module_series::widen(int64_t width) {
    if (width <= width_) return;
    std::map<local_seconds, bucket_count> wider;
    for (const auto& [start, b] : buckets_) {
        bucket_count& w = wider[bucket_start(start, width)];
        w.start = bucket_start(start, width);
        w.records += b.records;
        w.bytes += b.bytes;
    }
    buckets_.swap(wider);
    width_ = width;
}

std::vector<bucket_count> module_series::buckets() const {
    std::vector<bucket_count> out;
    out.reserve(buckets_.size());
    for (const auto& entry : buckets_) out.push_back(entry.second);
    return out;
}

bool peak_bucket(const std::vector<bucket_count>& buckets, bucket_count* peak) {
    bool found = false;
    for (const bucket_count& b : buckets) {
        if (!found || b.bytes > peak->bytes || (b.bytes == peak->bytes && b.start < peak->start)) {
            *peak = b;
            found = true;
        }
    }
    return found;
}

double share_of(uint64_t part, uint64_t whole) {
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

double rate_over(const std::vector<bucket_count>& buckets, int64_t width, local_seconds end,
                 int64_t window) {
    if (window <= 0) return 0;
    // Whole buckets, as many as the window spans, the last the one that
    // holds `end`: a rate is never made of part of a bucket.
    int64_t count = (window + width - 1) / width;
    local_seconds to = bucket_start(end, width) + width;
    local_seconds from = to - count * width;
    uint64_t bytes = 0;
    for (const bucket_count& b : buckets) {
        if (b.start >= from && b.start < to) bytes += b.bytes;
    }
    return static_cast<double>(bytes) / static_cast<double>(to - from);
}

time_span dense_span(const std::vector<bucket_count>& buckets) {
    time_span span;
    if (buckets.empty()) return span;
    uint64_t total = 0;
    for (const bucket_count& b : buckets) total += b.records;
    const uint64_t allowance = std::max<uint64_t>(1, total / 100);
    uint64_t apart = 0;
    size_t lo = 0, hi = buckets.size() - 1;
    for (bool changed = true; changed && lo < hi;) {
        changed = false;
        int64_t gap = buckets[lo + 1].start - buckets[lo].start;
        if (gap >= OUTLIER_GAP_MIN && gap > buckets[hi].start - buckets[lo + 1].start &&
            apart + buckets[lo].records <= allowance) {
            apart += buckets[lo++].records;
            changed = true;
            if (lo == hi) break;
        }
        gap = buckets[hi].start - buckets[hi - 1].start;
        if (gap >= OUTLIER_GAP_MIN && gap > buckets[hi - 1].start - buckets[lo].start &&
            apart + buckets[hi].records <= allowance) {
            apart += buckets[hi--].records;
            changed = true;
        }
    }
    span.from = buckets[lo].start;
    span.to = buckets[hi].start;
    span.trimmed = apart > 0;
    return span;
}

void step_watch::add(local_seconds t) {
    if (any_ && t + STEP_BACK_MIN <= latest_) {
        stepped_ = true;
        before_ = latest_;
        after_ = after_end_ = latest_ = t;
        return;
    }
    latest_ = any_ ? std::max(latest_, t) : t;
    any_ = true;
    if (stepped_) after_end_ = std::max(after_end_, t);
}

writing_scale writing_scale_of(const std::vector<step_watch>& watches, bool live, local_seconds now) {
    writing_scale scale;
    scale.live = live;
    scale.now = now;
    for (const step_watch& w : watches) {
        if (!w.stepped()) continue;
        if (scale.stepped && w.before() - w.after() <= scale.before - scale.after) continue;
        scale.stepped = true;
        scale.before = w.before();
        scale.after = w.after();
        scale.after_end = w.after_end();
    }
    if (scale.stepped && live) scale.after_end = std::max(scale.after_end, now);
    return scale;
}

namespace {

// A byte short of a limit is reaching it: the play is continuous, the
// store counts in whole bytes.
constexpr double SLACK = 0.5;
constexpr int EVENTS_MAX = 200000;

using korvane::entry_age;

// A played size as the store counts it, in whole bytes: a byte short of a
// limit is reaching it, as the play is continuous.
uint64_t whole_bytes(double size) { return static_cast<uint64_t>(std::max(0.0, size + SLACK)); }

struct play_file {
    std::string name;
    double size;
    entry_age modified;
};

struct play_module {
    const quota_module* given;
    std::vector<play_file> files;  // listing order; new files at the end
    size_t newest = SIZE_MAX;      // the file records go to
    entry_age modified;            // the directory's
    double changed_at = -1;        // when the play last changed its set of files
    bool gone = false;
    double total() const {
        double sum = 0;
        for (const play_file& f : files) sum += f.size;
        return sum;
    }
};

// A time the play reached, as a file time: `now` plus `t`.
entry_age age_played(int64_t now, double t) {
    double whole = static_cast<double>(now) + t;
    int64_t seconds = static_cast<int64_t>(whole);
    return {false, seconds, static_cast<int64_t>((whole - static_cast<double>(seconds)) * 1e9)};
}

size_t newest_of(const std::vector<play_file>& files) {
    size_t newest = SIZE_MAX;
    for (size_t i = 0; i < files.size(); ++i) {
        // The later of equal times: the writer's lookup keeps the first
        // it met, but a tie between record files is rare and either serves.
        if (newest == SIZE_MAX || !korvane::is_older(files[i].modified, files[newest].modified)) newest = i;
    }
    return newest;
}

void start_file(play_module& m, int64_t now, double t) {
    m.files.push_back({"(a new file)", 0, age_played(now, t)});
    m.newest = m.files.size() - 1;
    m.changed_at = t;
    m.modified = age_played(now, t);
}

// The module trim: the least recently modified file goes, the first
// listed of equal ones.
std::string trim(play_module& m, int64_t now, double t) {
    size_t oldest = korvane::trim_choice(m.files.size(), [&m](size_t i) { return m.files[i].modified; });
    std::string name = m.files[oldest].name;
    m.files.erase(m.files.begin() + static_cast<ptrdiff_t>(oldest));
    m.newest = newest_of(m.files);
    m.changed_at = t;
    m.modified = age_played(now, t);
    return name;
}

// The root purge's candidate: the directory unchanged longest, never one
// changed in the current second; the first listed of equal ones.
play_module* purge_candidate(std::vector<play_module>& modules, int64_t now, double t) {
    play_module* candidate = nullptr;
    int64_t current_second = static_cast<int64_t>(static_cast<double>(now) + t);
    for (play_module& m : modules) {
        if (m.gone) continue;
        if (korvane::takes_purge_place(m.modified, current_second, candidate != nullptr,
                                       candidate ? candidate->modified : entry_age{})) {
            candidate = &m;
        }
    }
    return candidate;
}

}  // namespace

namespace {

// The store played forward, one event at a time: before each record the
// passes the library runs, then the records until the next limit or day.
class store_play {
  public:
    store_play(const std::vector<quota_module>& modules, const korvane::store_limits& limits, int64_t now,
               double next_midnight)
        : limits_(limits), now_(now), midnight_(next_midnight > 0 ? next_midnight : 86400) {
        uint64_t root_bytes = 0;
        for (const quota_module& given : modules) {
            play_module m;
            m.given = &given;
            m.modified = korvane::age_at(given.modified_seconds, given.modified_nanoseconds, now);
            uint64_t bytes = 0;
            for (const quota_file& f : given.files) {
                m.files.push_back({f.name, static_cast<double>(f.size),
                                   korvane::age_at(f.modified_seconds, f.modified_nanoseconds, now)});
                bytes = korvane::add_size(bytes, f.size);
            }
            m.newest = newest_of(m.files);
            play_.push_back(std::move(m));
            module_forecast f;
            f.module = given.name;
            f.bytes = bytes;
            out_.modules.push_back(f);
            root_bytes = korvane::add_size(root_bytes, bytes);
        }
        out_.root.bytes = root_bytes;
    }

    quota_forecast run() {
        for (int events = 0; events < EVENTS_MAX && !all_known(); ++events) {
            double rate_sum = 0, total = 0;
            for (const play_module& m : play_) {
                if (m.gone) continue;
                total += m.total();
                if (writing(m)) rate_sum += m.given->rate;
            }
            if (rate_sum <= 0) break;  // nothing is written: nothing changes
            // Before a record: the root purge, then the trim of its module,
            // then a new file where the newest has no room.
            if (purge(total) || trim_full() || start_files()) continue;
            if (!advance(total, rate_sum)) break;
        }
        return out_;
    }

  private:
    static bool writing(const play_module& m) { return !m.gone && m.given->rate > 0; }
    bool root_open() const { return !out_.root.purges && !out_.root.no_candidate; }

    bool all_known() const {
        if (root_open()) return false;
        for (size_t i = 0; i < play_.size(); ++i) {
            if (writing(play_[i]) && !out_.modules[i].trims) return false;
        }
        return true;
    }

    bool purge(double total) {
        if (!root_open() || !korvane::reaches_limit(whole_bytes(total), limits_.root)) return false;
        play_module* candidate = purge_candidate(play_, now_, t_);
        if (!candidate) {
            out_.root.no_candidate = true;
        } else {
            out_.root.purges = true;
            out_.root.purge_in = t_;
            out_.root.purge_module = candidate->given->name;
            candidate->gone = true;
        }
        return true;
    }

    bool trim_full() {
        bool trimmed = false;
        for (size_t i = 0; i < play_.size(); ++i) {
            play_module& m = play_[i];
            if (!writing(m) || m.files.empty() || !korvane::reaches_limit(whole_bytes(m.total()), limits_.module)) {
                continue;
            }
            std::string name = trim(m, now_, t_);
            if (!out_.modules[i].trims) {
                out_.modules[i].trims = true;
                out_.modules[i].trim_in = t_;
                out_.modules[i].trim_file = name;
            }
            trimmed = true;
        }
        return trimmed;
    }

    // A module that writes and has no file with room starts one.
    bool start_files() {
        bool started = false;
        for (play_module& m : play_) {
            if (!writing(m)) continue;
            // A record of a byte at least no longer fits.
            if (m.newest == SIZE_MAX || !korvane::has_room(1, whole_bytes(m.files[m.newest].size), limits_.file)) {
                start_file(m, now_, t_);
                started = true;
            }
        }
        return started;
    }

    // On to the next thing to happen; false beyond the horizon.
    bool advance(double total, double rate_sum) {
        double step = midnight_ - t_;
        if (root_open()) step = std::min(step, (static_cast<double>(limits_.root) - total) / rate_sum);
        for (const play_module& m : play_) {
            if (!writing(m)) continue;
            double rate = m.given->rate;
            step = std::min(step, (static_cast<double>(limits_.module) - m.total()) / rate);
            step = std::min(step, (static_cast<double>(limits_.file) - m.files[m.newest].size) / rate);
        }
        step = std::max(step, 0.0);
        if (t_ + step > FORECAST_HORIZON) return false;
        t_ += step;
        for (play_module& m : play_) {
            if (!writing(m)) continue;
            play_file& f = m.files[m.newest];
            f.size += m.given->rate * step;
            f.modified = age_played(now_, t_);
        }
        if (t_ + 1e-9 >= midnight_) {
            midnight_ += 86400;
            for (play_module& m : play_) {
                if (writing(m)) start_file(m, now_, t_);
            }
        }
        return true;
    }

    const korvane::store_limits limits_;
    const int64_t now_;
    double midnight_;
    double t_ = 0;
    std::vector<play_module> play_;
    quota_forecast out_;
};

}  // namespace

quota_forecast forecast_quota(const std::vector<quota_module>& modules,
                              const korvane::store_limits& limits, int64_t now,
                              double next_midnight) {
    return store_play(modules, limits, now, next_midnight).run();
}

}  // namespace plog
