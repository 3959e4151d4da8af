/*
 * Walks a log store, either a directory or a bundle, and gathers byte series per module, recent
 * write rates and a quota forecast into one store_stats. Both sources feed read_records, which
 * tallies a record for the rate first and only then applies the selection for the series and the
 * visitor. Modules, quota entries and recent_ grow in step, so one index serves all three. finish
 * must follow the reading, since bucket width, rate window and clock depend on the times seen. A
 * file that fails is counted and the walk goes on.
 */
#include "store_stats.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "bundle_reader.h"
#include "fs/dir_reader.h"
#include "fs/dir_totals.h"
#include "fs/directories.h"
#include "plog.h"
#include "store_files.h"

namespace plog {
namespace {

// The rate is that of the last hour of records, or of the whole span of
// a store younger than that (a minute at least).
constexpr int64_t RATE_WINDOW = 3600;
// Floor for the window: a store with a single record has a span of 0, which would leave no time to
// divide over.
constexpr int64_t RATE_WINDOW_MIN = 60;
// Buckets held per module before the width is doubled up the ladder.
constexpr size_t HELD_BUCKETS_MAX = 4096;

// The bytes of a module's records per minute, kept only for the last
// RATE_WINDOW of its records (every record, selected or not).
struct recent_bytes {
    std::map<local_seconds, uint64_t> minutes;
    local_seconds newest = 0;
    // Marks that newest holds a real time, so the first record is taken even if its time is at or
    // below 0.
    bool any = false;
    void add(local_seconds t, uint64_t bytes) {
        minutes[bucket_start(t, 60)] += bytes;
        if (!any || t > newest) newest = t;
        any = true;
        // Prunes only past 122 minutes and then cuts back to the hour before newest, about 61
        // entries, so few additions cost an erase. An old record that arrives late may stay until
        // the next cut.
        if (minutes.size() > 2 * (RATE_WINDOW / 60) + 2) {
            minutes.erase(minutes.begin(), minutes.lower_bound(bucket_start(newest - RATE_WINDOW, 60)));
        }
    }
};

// Holds references to the caller's options and visitor, so it must not outlive the call that made
// it. One object serves one run, as its tallies are not reset.
class walk {
  public:
    walk(const reading_options& options, int64_t bucket, store_stats* out, const record_visitor& visit)
        : options_(options), out_(out), visit_(visit), fixed_(bucket > 0) {
        // A bucket of 0 or less asks for an automatic width: it starts on the first rung and is
        // widened as the data requires.
        out_->bucket = fixed_ ? bucket : BUCKET_LADDER[0];
        out_->bucket_chosen = !fixed_;
    }

    bool run() {
        out_->root = options_.root;
        out_->limits = limits_in_force();
        // Only a root named by the caller is tested for being a bundle; the default root is read
        // as a directory.
        out_->bundle = options_.root_given && is_bundle_path(options_.root.c_str());
        bool read = out_->bundle ? read_bundle() : read_directory();
        if (!read) return false;
        finish();
        return true;
    }

  private:
    bool wanted(const std::string& module) const {
        return options_.modules.empty() ||
               std::find(options_.modules.begin(), options_.modules.end(), module) !=
                   options_.modules.end();
    }

    // Adds one entry to each of the three lists; leaving one out would shift the later indexes. A
    // new series starts at the current width, which widen_all may already have raised. Growth can
    // move the elements, so references taken earlier are void after this call.
    size_t add_module(const std::string& name) {
        out_->modules.emplace_back();
        module_stats& m = out_->modules.back();
        m.name = name;
        m.selected = wanted(name);
        m.series = module_series(out_->bucket);
        out_->quota.emplace_back();
        out_->quota.back().name = name;
        recent_.emplace_back();
        return out_->modules.size() - 1;
    }

    // Reads one record file's records into module `index`.
    void read_records(size_t index, const std::string& name, unique_fd fd, const struct stat& st,
                      uint64_t base) {
        module_stats& m = out_->modules[index];
        bool file_selected =
            m.selected && name.compare(0, options_.file_prefix.size(), options_.file_prefix) == 0;
        record_reader reader(std::move(fd), 0, static_cast<uint64_t>(st.st_size), times_of_file(name, st));
        reader.set_base(base);
        record_entry entry;
        for (;;) {
            record_reader::step step = reader.next(true, &entry);
            if (step == record_reader::step::failed) {
                fprintf(stderr, "plog: %s/%s: cannot be read: %s\n", shown_name(m.name).c_str(),
                        shown_name(name).c_str(), strerror(reader.error()));
                ++out_->failures;
            }
            if (step != record_reader::step::record) break;
            uint64_t bytes = entry.bytes.size();
            // Counted before the selection is tested: the quotas weigh all bytes written, so a
            // filter must not lower the rate.
            recent_[index].add(entry.time, bytes);
            // has_records changes only after both comparisons, since it lets the first record set
            // newest and oldest_ whatever its time.
            if (!out_->has_records || entry.time > out_->newest) out_->newest = entry.time;
            if (!out_->has_records || entry.time < oldest_) oldest_ = entry.time;
            out_->has_records = true;
            if (!file_selected || !options_.in_window(entry.time, entry.latest) ||
                !options_.matcher->matches(entry.view.text)) {
                continue;
            }
            m.series.add(entry.time, bytes);
            if (visit_) visit_({m.name, name, entry});
        }
        // Checked once per file, so a series may pass the cap while a file is being read. A width
        // set by the caller is kept at any count.
        if (!fixed_ && m.series.bucket_count_held() > HELD_BUCKETS_MAX) widen_all();
    }

    // One step up the ladder for every module, so that all share a width.
    void widen_all() {
        // Takes the first width above the present one, so the ladder must ascend. On its last rung
        // the width stays as it is.
        for (int64_t width : BUCKET_LADDER) {
            if (width > out_->bucket) {
                out_->bucket = width;
                break;
            }
        }
        for (module_stats& m : out_->modules) m.series.widen(out_->bucket);
    }

    bool read_directory() {
        const char* root = options_.root.c_str();
        // A default root that does not exist is an empty store, and the walk succeeds with no
        // modules; other trouble is left for open_store_root to report.
        if (!options_.root_given && access(root, F_OK) != 0 && errno == ENOENT) return true;
        unique_fd root_fd = open_store_root(root);
        if (!root_fd.valid()) return false;
        out_->clock_is_now = !options_.root_given;
        // Every module: the root purge weighs them all, whatever is selected.
        int error = 0;
        std::vector<std::string> modules = list_modules(root_fd.get(), {}, &error);
        if (error) {
            fprintf(stderr, "plog: the log root %s cannot be listed: %s\n", root, strerror(error));
            ++out_->failures;
        }
        for (const std::string& name : modules) {
            size_t index = add_module(name);
            quota_module& q = out_->quota[index];
            struct stat dir_st;
            if (fstatat(root_fd.get(), name.c_str(), &dir_st, AT_SYMLINK_NOFOLLOW) == 0) {
                q.modified_seconds = dir_st.st_mtim.tv_sec;
                q.modified_nanoseconds = dir_st.st_mtim.tv_nsec;
                note_time(dir_st.st_mtim.tv_sec);
            }
            unique_fd module_fd = open_module_or_report(root_fd.get(), name);
            if (!module_fd.valid()) {
                ++out_->failures;
                continue;
            }
            // The files as the quota passes count them, in listing order.
            {
                // The descriptor is needed again for the record files below, so this reader must
                // not close it.
                korvane::dir_reader dir(korvane::borrowed_dir, module_fd.get());
                korvane::total_entries(dir, korvane::no_hook{}, [&](const char* file, const struct stat& st) {
                    q.files.push_back({file, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec,
                                       st.st_mtim.tv_nsec});
                    note_time(st.st_mtim.tv_sec);
                });
            }
            for (const std::string& file : list_file_names(module_fd.get(), &error)) {
                unique_fd fd;
                struct stat st;
                switch (open_record_file(module_fd.get(), name, file, &fd, &st)) {
                    case open_result::opened: read_records(index, file, std::move(fd), st, 0); break;
                    case open_result::failed: ++out_->failures; break;
                    case open_result::skipped:
                    case open_result::gone: break;
                }
            }
        }
        return true;
    }

    bool read_bundle() {
        std::vector<bundle_file> files;
        std::string manifest;
        unique_fd memory;
        if (!load_bundle(options_.root.c_str(), &memory, &files, &manifest)) return false;
        out_->clock_is_now = false;
        for (const bundle_file& f : files) {
            // Relies on a bundle listing the files of a module together: only the last module is
            // compared, so a name that came back later would get a second entry.
            if (out_->modules.empty() || out_->modules.back().name != f.module) add_module(f.module);
            size_t index = out_->modules.size() - 1;
            quota_module& q = out_->quota[index];
            q.files.push_back({f.name, f.size, f.modified, f.modified_nanoseconds});
            // A bundle keeps no directory times: a module directory last
            // changed when its newest file was made, at the latest.
            if (f.modified > q.modified_seconds) {
                q.modified_seconds = f.modified;
                q.modified_nanoseconds = f.modified_nanoseconds;
            }
            note_time(f.modified);
            // Takes the place of fstat, as read_records wants the size and file time in a stat;
            // fields not set here are zero.
            struct stat st = {};
            st.st_mode = S_IFREG | 0644;
            st.st_size = static_cast<off_t>(f.size);
            st.st_mtime = f.modified;
            // read_records takes ownership of its descriptor, so each file gets a duplicate and
            // memory stays open for the next. The 3 keeps duplicates off the standard streams.
            unique_fd copy(fcntl(memory.get(), F_DUPFD_CLOEXEC, 3));
            if (!copy.valid()) {
                ++out_->failures;
                continue;
            }
            read_records(index, f.name, std::move(copy), st, f.base);
        }
        return true;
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
            int64_t chosen = any ? bucket_for_span(last - first) : BUCKET_LADDER[0];
            // The width never goes down, as merged buckets cannot be split again: if reading
            // already raised it above the one chosen for the span, the raised width stays.
            out_->bucket = std::max(out_->bucket, chosen);
            for (module_stats& m : out_->modules) m.series.widen(out_->bucket);
        }
        int64_t span = out_->has_records ? out_->newest - oldest_ : 0;
        // Clamps the span to between 60 and 3600 seconds: 10 gives 60, 600 stays 600, 7200 gives
        // 3600.
        out_->rate_window = std::max(RATE_WINDOW_MIN, std::min(RATE_WINDOW, span));
        for (size_t i = 0; i < out_->modules.size(); ++i) {
            std::vector<bucket_count> minutes;
            for (const auto& [start, bytes] : recent_[i].minutes) minutes.push_back({start, 0, bytes});
            // Measured back from the newest record of the whole store, so a module that has gone
            // quiet is not rated by its old traffic. That time is at or after the module's own
            // newest, so the pruning in recent_bytes has dropped nothing this window needs.
            double rate = out_->has_records ? rate_over(minutes, 60, out_->newest, out_->rate_window) : 0;
            out_->modules[i].rate = rate;
            out_->quota[i].rate = rate;
        }
        // A copy or a bundle is read as of when it was last written.
        out_->clock = out_->clock_is_now ? static_cast<int64_t>(time(nullptr)) : newest_file_time_ + 1;
        local_seconds local = to_local_seconds(static_cast<time_t>(out_->clock));
        // Seconds to the next local midnight: 7200 at 22:00, and a full 86400 at midnight itself.
        double to_midnight = static_cast<double>(bucket_start(local, 86400) + 86400 - local);
        out_->forecast = forecast_quota(out_->quota, out_->limits, out_->clock, to_midnight);
    }

    const reading_options& options_;
    store_stats* out_;
    const record_visitor& visit_;
    bool fixed_;
    std::vector<recent_bytes> recent_;
    local_seconds oldest_ = 0;
    int64_t newest_file_time_ = 0;
};

}  // namespace

// out must arrive without modules or quota entries, since recent_ starts empty and is indexed by
// position in them. False means the root or bundle could not be opened; true may still come with
// failures counted in out.
bool gather_store_stats(const reading_options& options, int64_t bucket, store_stats* out,
                        const record_visitor& visit) {
    return walk(options, bucket, out, visit).run();
}

}  // namespace plog
