#include "commands/store_stats.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>

#include "fs/dir_reader.h"
#include "fs/dir_totals.h"
#include "fs/directories.h"
#include "commands/plog.h"
#include "reader/store_reader.h"
#include "reader/store_walk.h"

namespace plog {
namespace {

// The rate is that of the last hour of records, or of the whole span of
// a store younger than that (a minute at least).
constexpr int64_t RATE_WINDOW = 3600;
constexpr int64_t RATE_WINDOW_MIN = 60;
// Buckets held per module before the width goes one step up the ladder.
constexpr size_t HELD_BUCKETS_MAX = 4096;

// The bytes of a module's records per minute, kept only for the last
// RATE_WINDOW of its records.
struct recent_bytes {
    std::map<local_seconds, uint64_t> minutes;
    local_seconds newest = 0;
    bool any = false;
    void add(local_seconds t, uint64_t bytes) {
        minutes[bucket_start(t, 60)] += bytes;
        if (!any || t > newest) newest = t;
        any = true;
        if (minutes.size() > 2 * (RATE_WINDOW / 60) + 2) {
            minutes.erase(minutes.begin(), minutes.lower_bound(bucket_start(newest - RATE_WINDOW, 60)));
        }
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
        out_->limits = limits_in_force();
        // The selection, in time order, through the reader core; then, when
        // it is not the whole store, the whole store for the rates and the
        // quota picture, which weigh every module.
        store_reader selected(options_);
        if (int status = selected.open()) return status;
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
    module_series& series_of(std::string_view module) {
        auto it = series_.find(module);
        if (it == series_.end()) it = series_.emplace(std::string(module), module_series(out_->bucket)).first;
        return it->second;
    }

    void count_selected(const store_record& record) {
        const record_entry& entry = *record.entry;
        module_series& series = series_of(record.module);
        series.add(entry.time, entry.bytes.size());
        if (visit_) visit_({record.module, record.file, entry});
        if (!fixed_ && series.bucket_count_held() > HELD_BUCKETS_MAX) widen_all();
    }

    void count_recent(const store_record& record) {
        const record_entry& entry = *record.entry;
        auto it = recent_.find(record.module);
        if (it == recent_.end()) it = recent_.emplace(std::string(record.module), recent_bytes()).first;
        it->second.add(entry.time, entry.bytes.size());
        if (!out_->has_records || entry.time > out_->newest) out_->newest = entry.time;
        if (!out_->has_records || entry.time < oldest_) oldest_ = entry.time;
        out_->has_records = true;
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
                take_bundle_files(walked, &q);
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
            q->modified_seconds = st.st_mtim.tv_sec;
            q->modified_nanoseconds = st.st_mtim.tv_nsec;
            note_time(st.st_mtim.tv_sec);
        }
        korvane::dir_reader dir(korvane::open_dir(root_fd, name.c_str(), korvane::link_policy::no_follow));
        if (dir.fd() < 0) return;  // the reader said so already
        korvane::total_entries(dir, korvane::no_hook{}, [&](const char* file, const struct stat& fst) {
            q->files.push_back({file, static_cast<uint64_t>(fst.st_size), fst.st_mtim.tv_sec, fst.st_mtim.tv_nsec});
            note_time(fst.st_mtim.tv_sec);
        });
    }

    // A bundle keeps no directory times: a module directory last changed
    // when its newest file was made, at the latest.
    void take_bundle_files(const walked_module& walked, quota_module* q) {
        for (const walked_file& f : walked.files) {
            q->files.push_back({f.name, f.size, f.modified, f.modified_nanoseconds});
            if (f.modified > q->modified_seconds) {
                q->modified_seconds = f.modified;
                q->modified_nanoseconds = f.modified_nanoseconds;
            }
            note_time(f.modified);
        }
    }

    void note_time(time_t t) { newest_file_time_ = std::max<int64_t>(newest_file_time_, t); }

    void finish() {
        if (!fixed_) {
            bool any = false;
            local_seconds first = 0, last = 0;
            for (const module_stats& m : out_->modules) {
                if (m.series.empty()) continue;
                first = any ? std::min(first, m.series.first()) : m.series.first();
                last = any ? std::max(last, m.series.last()) : m.series.last();
                any = true;
            }
            out_->bucket = std::max(out_->bucket, any ? bucket_for_span(last - first) : BUCKET_LADDER[0]);
        }
        for (module_stats& m : out_->modules) m.series.widen(out_->bucket);
        int64_t span = out_->has_records ? out_->newest - oldest_ : 0;
        out_->rate_window = std::max(RATE_WINDOW_MIN, std::min(RATE_WINDOW, span));
        for (size_t i = 0; i < out_->modules.size(); ++i) {
            double rate = 0;
            auto recent = recent_.find(out_->modules[i].name);
            if (recent != recent_.end()) {
                std::vector<bucket_count> minutes;
                for (const auto& [start, bytes] : recent->second.minutes) minutes.push_back({start, 0, bytes});
                rate = rate_over(minutes, 60, out_->newest, out_->rate_window);
            }
            out_->modules[i].rate = rate;
            out_->quota[i].rate = rate;
        }
        // A copy or a bundle is read as of when it was last written.
        out_->clock = out_->clock_is_now ? static_cast<int64_t>(time(nullptr)) : newest_file_time_ + 1;
        local_seconds local = to_local_seconds(static_cast<time_t>(out_->clock));
        double to_midnight = static_cast<double>(bucket_start(local, 86400) + 86400 - local);
        out_->forecast = forecast_quota(out_->quota, out_->limits, out_->clock, to_midnight);
    }

    reading_options& options_;
    store_stats* out_;
    const record_visitor& visit_;
    bool fixed_;
    std::map<std::string, module_series, std::less<>> series_;
    std::map<std::string, recent_bytes, std::less<>> recent_;
    local_seconds oldest_ = 0;
    int64_t newest_file_time_ = 0;
};

}  // namespace

int gather_store_stats(reading_options& options, store_stats* out, const record_visitor& visit) {
    return gathering(options, out, visit).run();
}

}  // namespace plog
