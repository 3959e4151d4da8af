#include "commands/store_stats.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "clock.h"
#include "fs/dir_reader.h"
#include "fs/dir_totals.h"
#include "fs/directories.h"
#include "commands/plog.h"
#include "reader/store_reader.h"
#include "reader/store_walk.h"
#include "reader/wall_clock.h"

namespace plog {
namespace {

// The rate is that of the last hour of records, or of the whole span of
// a store younger than that (a minute at least).
constexpr int64_t RATE_WINDOW = 3600;
constexpr int64_t RATE_WINDOW_MIN = 60;
// Buckets held per module before the width goes one step up the ladder.
constexpr size_t HELD_BUCKETS_MAX = 4096;
// Minutes of records held per module for the rate. Which are the last
// hour as written is known only once a clock set back is seen (it dates
// the records written since earlier than those before it), so the oldest
// go only beyond two weeks of minutes with records.
constexpr size_t RECENT_MINUTES_MAX = 14 * 1440;

// The bytes of a module's records per minute of their shown times.
struct recent_minute {
    bool any = false;
    uint64_t bytes = 0;
    local_seconds first = 0;  // its earliest and latest record
    local_seconds last = 0;
};
struct recent_bytes {
    std::map<local_seconds, recent_minute> minutes;
    void add(local_seconds t, uint64_t bytes) {
        recent_minute& m = minutes[bucket_start(t, 60)];
        m.first = m.any ? std::min(m.first, t) : t;
        m.last = m.any ? std::max(m.last, t) : t;
        m.any = true;
        m.bytes += bytes;
        if (minutes.size() > RECENT_MINUTES_MAX) minutes.erase(minutes.begin());
    }
};

// Whether `options` select every record of the store.
bool selects_everything(const reading_options& options) {
    return options.modules.empty() && options.file_prefixes.empty() && !options.has_window() &&
           options.greps.empty();
}

// The same store, every record of it.
bool whole_store(const reading_options& options, reading_options* whole) {
    whole->root = options.root;
    whole->root_given = options.root_given;
    whole->time_zone = options.time_zone;
    whole->frame = options.frame;
    whole->quiet = true;  // the selection's walk said what it passed over
    whole->matcher = std::make_unique<text_matcher>();
    std::string problem;
    return whole->matcher->compile({}, case_mode::smart, &problem);
}

class gathering {
  public:
    gathering(reading_options& options, store_stats* out, const record_visitor& visit)
        : options_(options), out_(out), visit_(visit), fixed_(options.bucket > 0) {
        out_->bucket = fixed_ ? options.bucket : BUCKET_LADDER[0];
        out_->bucket_chosen = !fixed_;
    }

    int run() {
        out_->root = options_.root;
        // The selection, in time order, through the reader core; then, when
        // it is not the whole store, the whole store for the rates and the
        // quota picture, which weigh every module.
        store_reader selected(options_);
        if (int status = selected.open()) return status;
        take_frame();
        const bool everything = selects_everything(options_);
        store_record record;
        while (selected.next(&record)) {
            count_selected(record);
            if (everything) count_recent(record);
        }
        out_->failures += selected.finish();
        if (everything) {
            take_modules(selected.walk());
        } else {
            reading_options whole_options;
            if (!whole_store(options_, &whole_options)) return 1;
            store_reader whole(whole_options);
            if (int status = whole.open()) return status;
            while (whole.next(&record)) count_recent(record);
            whole.finish();  // its failures are those of the selection's walk, said once
            take_modules(whole.walk());
        }
        finish();
        return 0;
    }

  private:
    // The zone times are shown in, settled once the store is open (a
    // bundle's comes from its manifest).
    void take_frame() {
        const time_frame& frame = options_.frame;
        out_->utc = frame.utc && frame.zone_known;
        out_->zone_known = frame.zone_known;
        out_->zone = frame.zone;
    }

    // A record's time as shown: its wall-clock time, or under --utc the
    // instant it names on the UTC calendar.
    local_seconds shown(local_seconds t) const {
        if (!out_->utc) return t;
        int32_t offset;
        return instant_of(t, &offset);
    }

    // A system time (the clock, a modification time) as shown.
    local_seconds shown_system(int64_t t) const {
        return out_->utc ? t : to_local_seconds(static_cast<time_t>(t));
    }

    module_series& series_of(std::string_view module) {
        auto it = series_.find(module);
        if (it == series_.end()) it = series_.emplace(std::string(module), module_series(out_->bucket)).first;
        return it->second;
    }

    void count_selected(const store_record& record) {
        const record_entry& entry = *record.entry;
        module_series& series = series_of(record.module);
        series.add(shown(entry.time), entry.bytes.size());
        if (visit_) visit_({record.module, record.file, entry});
        if (!fixed_ && series.bucket_count_held() > HELD_BUCKETS_MAX) widen_all();
    }

    void count_recent(const store_record& record) {
        const record_entry& entry = *record.entry;
        const local_seconds t = shown(entry.time);
        auto it = recent_.find(record.module);
        if (it == recent_.end()) it = recent_.emplace(std::string(record.module), recent_bytes()).first;
        it->second.add(t, entry.bytes.size());
        steps_[record.identity].add(t);
    }

    // One step up the ladder for every module, so that all share a width.
    void widen_all() {
        for (int64_t width : BUCKET_LADDER) {
            if (width > out_->bucket) {
                out_->bucket = width;
                break;
            }
        }
        for (auto& [name, series] : series_) series.widen(out_->bucket);
    }

    // Every module of the walk, with what the quota passes see of it.
    void take_modules(const store_walk& walk) {
        out_->bundle = walk.kind == store_walk::kind::bundle;
        out_->clock_is_now = !options_.root_given;
        const shown_limits shown = limits_of(options_, out_->bundle, walk);
        out_->limits = shown.limits;
        out_->limits_origin = shown.source;
        for (const walked_module& walked : walk.modules) {
            out_->modules.emplace_back();
            module_stats& m = out_->modules.back();
            m.name = walked.name;
            m.selected = options_.modules.empty() ||
                         std::find(options_.modules.begin(), options_.modules.end(), walked.name) !=
                             options_.modules.end();
            auto series = series_.find(walked.name);
            if (series != series_.end()) m.series = std::move(series->second);
            out_->quota.emplace_back();
            quota_module& q = out_->quota.back();
            q.name = walked.name;
            if (out_->bundle) {
                take_bundle_files(walked, walk.manifest, &q);
            } else if (walk.kind == store_walk::kind::directory) {
                scan_module(walk.root.get(), walked.name, &q);
            }
        }
    }

    // The module directory as the quota passes total it: every regular
    // file directly in it, in listing order, and the directory's time.
    void scan_module(int root_fd, const std::string& name, quota_module* q) {
        struct stat st;
        if (fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            q->modified_seconds = korvane::wide_seconds(st.st_mtim.tv_sec);
            q->modified_nanoseconds = st.st_mtim.tv_nsec;
        }
        korvane::dir_reader dir(korvane::open_dir(root_fd, name.c_str(), korvane::link_policy::no_follow));
        if (dir.fd() < 0) return;  // the reader said so already
        korvane::total_entries(dir, korvane::no_hook{}, [&](const char* file, const struct stat& fst) {
            // Ages as the passes judge them (past 2038 with a 32-bit time_t too).
            q->files.push_back({file, static_cast<uint64_t>(fst.st_size), korvane::wide_seconds(fst.st_mtim.tv_sec),
                                fst.st_mtim.tv_nsec});
        });
    }

    // A tar member keeps no directory time: export writes each module's
    // into the manifest. Without it (an earlier plog's bundle) the order
    // of the root purge is unknown; the module's newest file stands in for
    // the forecast's timing, and no module is named.
    void take_bundle_files(const walked_module& walked, const manifest_frame& manifest, quota_module* q) {
        for (const walked_file& f : walked.files) {
            q->files.push_back({f.name, f.size, f.modified, f.modified_nanoseconds});
            if (f.modified > q->modified_seconds) {
                q->modified_seconds = f.modified;
                q->modified_nanoseconds = f.modified_nanoseconds;
            }
        }
        auto directory = manifest.directory_times.find(walked.name);
        if (directory == manifest.directory_times.end()) {
            out_->purge_order_known = false;
            return;
        }
        q->modified_seconds = directory->second.seconds;
        q->modified_nanoseconds = directory->second.nanoseconds;
    }

    void finish() {
        choose_span();
        for (module_stats& m : out_->modules) m.series.widen(out_->bucket);
        const int64_t now = static_cast<int64_t>(wall_now());
        std::vector<step_watch> watches;
        watches.reserve(steps_.size());
        for (const auto& entry : steps_) watches.push_back(entry.second);
        const writing_scale scale = writing_scale_of(watches, out_->clock_is_now, shown_system(now));
        out_->clock_stepped = scale.stepped;
        take_rates(scale);
        // A copy or a bundle is read as of when it was last written, as written.
        out_->clock = out_->clock_is_now ? now : newest_written_file(scale) + 1;
        out_->shown_clock = shown_system(out_->clock);
        local_seconds local = to_local_seconds(static_cast<time_t>(out_->clock));
        double to_midnight = static_cast<double>(bucket_start(local, 86400) + 86400 - local);
        out_->forecast = forecast_quota(out_->quota, out_->limits, out_->clock, to_midnight);
        if (!out_->purge_order_known) out_->forecast.root.purge_module.clear();
    }

    // The width by the span of the selection without the records set apart.
    void choose_span() {
        std::map<local_seconds, uint64_t> held;
        for (const module_stats& m : out_->modules) {
            if (!m.selected) continue;
            for (const bucket_count& b : m.series.buckets()) held[b.start] += b.records;
        }
        std::vector<bucket_count> all;
        for (const auto& [start, records] : held) all.push_back({start, records, 0});
        out_->has_span = !all.empty();
        if (!out_->has_span) return;
        out_->span = dense_span(all);
        local_seconds first = 0, last = 0;
        bool any = false;
        for (const module_stats& m : out_->modules) {
            if (!m.selected || m.series.empty()) continue;
            first = any ? std::min(first, m.series.first()) : m.series.first();
            last = any ? std::max(last, m.series.last()) : m.series.last();
            any = true;
        }
        // Untrimmed, the span is the records' own first and last time.
        local_seconds from = out_->span.trimmed ? out_->span.from : first;
        local_seconds to = out_->span.trimmed ? out_->span.to + out_->bucket - 1 : last;
        if (!fixed_) out_->bucket = std::max(out_->bucket, bucket_for_span(to - from));
        out_->span.from = bucket_start(from, out_->bucket);
        out_->span.to = bucket_start(to, out_->bucket);
        for (const module_stats& m : out_->modules) {
            if (!m.selected) continue;
            for (const bucket_count& b : m.series.buckets()) {
                if (b.start < from || b.start > to) out_->outlying_records += b.records;
            }
        }
    }

    // Each module's rate over the last hour of writing, as written.
    void take_rates(const writing_scale& scale) {
        bool any = false;
        local_seconds oldest = 0, newest = 0;
        std::map<std::string, std::vector<bucket_count>, std::less<>> written;
        for (const auto& [module, recent] : recent_) {
            std::vector<bucket_count>& minutes = written[module];
            for (const auto& [start, m] : recent.minutes) {
                local_seconds last = scale.as_written(m.last);
                if (last == WRITTEN_BEFORE_A_STEP) continue;
                local_seconds first = scale.as_written(m.first);
                minutes.push_back({last - (m.last - start), 0, m.bytes});
                oldest = any ? std::min(oldest, first) : first;
                newest = any ? std::max(newest, last) : last;
                any = true;
            }
        }
        int64_t span = any ? newest - oldest : 0;
        out_->rate_window = std::max(RATE_WINDOW_MIN, std::min(RATE_WINDOW, span));
        out_->rate_to = newest;
        out_->rate_from = newest - out_->rate_window;
        for (size_t i = 0; i < out_->modules.size(); ++i) {
            auto minutes = written.find(out_->modules[i].name);
            double rate = 0;
            if (any && minutes != written.end()) {
                std::sort(minutes->second.begin(), minutes->second.end(),
                          [](const bucket_count& a, const bucket_count& b) { return a.start < b.start; });
                rate = rate_over(minutes->second, 60, newest, out_->rate_window);
            }
            out_->modules[i].rate = rate;
            out_->quota[i].rate = rate;
        }
    }

    // The newest modification time of the store's files and directories,
    // a time written before a step back moved back by the step.
    int64_t newest_written_file(const writing_scale& scale) const {
        int64_t newest = 0;
        auto note = [&](int64_t t) {
            local_seconds s = shown_system(t);
            newest = std::max(newest, t + (scale.as_written(s) - s));
        };
        for (const quota_module& q : out_->quota) {
            note(q.modified_seconds);
            for (const quota_file& f : q.files) note(f.modified_seconds);
        }
        return newest;
    }

    reading_options& options_;
    store_stats* out_;
    const record_visitor& visit_;
    bool fixed_;
    std::map<std::string, module_series, std::less<>> series_;
    std::map<std::string, recent_bytes, std::less<>> recent_;
    std::unordered_map<const file_identity*, step_watch> steps_;
};

}  // namespace

int gather_store_stats(reading_options& options, store_stats* out, const record_visitor& visit) {
    return gathering(options, out, visit).run();
}

}  // namespace plog

namespace plog {

bool is_outlying(const store_stats& stats, local_seconds start) {
    return stats.has_span && (start < stats.span.from || start > stats.span.to);
}

std::string zoned_time_text(const store_stats& stats, local_seconds t, bool minutes) {
    std::string text = format_local_seconds(t);
    if (minutes && text.size() >= 16) text.resize(text.size() - 3);
    if (stats.utc) return text + " UTC";
    if (!stats.zone_known) return text;
    int32_t offset = 0;
    instant_of(t, &offset);
    char mark[16];
    int32_t a = offset < 0 ? -offset : offset;
    snprintf(mark, sizeof mark, " %c%02d:%02d", offset < 0 ? '-' : '+', a / 3600 % 100, a / 60 % 60);
    return text + mark;
}

std::string zone_label(const store_stats& stats) {
    if (stats.utc) return "UTC";
    return stats.zone_known ? stats.zone : std::string();
}

}  // namespace plog
