// Watches a log store while writers load it, so that afterwards every
// record can be accounted for and the quotas judged as they stood during
// the run, not only at its end.
//
// Every file a quota pass deletes reaches the monitor before it goes (see
// deletion_capture.h) and is held open to the end, together with every
// file still in the store then. The store is also sampled every few
// milliseconds for the root total and the file sizes, and inotify reports
// the order in which module directories leave the root.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvane_stress {

struct held_file {
    int fd;
    std::string module;
    std::string name;
};

struct store_bounds {
    uint64_t max_root_size;
    uint64_t max_file_size;
    // What writers that passed their quota pass and room test can still
    // add at once: one record each, with header block and CR LF.
    uint64_t in_flight_bytes;
};

class store_monitor {
  public:
    store_monitor(std::string log_root, store_bounds bounds);
    ~store_monitor();
    store_monitor(const store_monitor&) = delete;
    store_monitor& operator=(const store_monitor&) = delete;

    // Watches the (existing) log root; deleted files arrive on
    // `capture_fd`.
    bool start(int capture_fd, std::string* problem);
    // Takes what arrived, waiting up to `timeout_ms` for the first;
    // `wake_fd` (or -1) ends the wait early when readable or hung up.
    // Returns true when `wake_fd` said so.
    bool wait_and_handle(int timeout_ms, int wake_fd);
    // One walk of the store: root total and file sizes against the bounds.
    // The root total is judged only while the writers run (`judge_root`)
    // and once the first module removal showed that root purges run.
    void sample(bool judge_root);
    // After the writers: the last deletions, then every file still present.
    void finish();

    const std::vector<held_file>& files() const { return files_; }
    // Module directories removed from the root, in the order seen.
    const std::vector<std::string>& removed_modules() const { return removed_modules_; }
    size_t samples() const { return samples_; }
    uint64_t largest_root_total() const { return largest_root_total_; }
    uint64_t largest_file() const { return largest_file_; }
    size_t queue_overflows() const { return overflows_; }
    // Deleted files whose descriptor did not arrive.
    size_t capture_losses() const { return capture_losses_; }
    // The first few breaches of the bounds seen by sample(), and how many.
    const std::vector<std::string>& violations() const { return violations_; }
    size_t violation_count() const { return violation_count_; }

  private:
    void hold(int fd, std::string module, std::string name);
    void take_captured();
    void violate(const std::string& what);
    void judge_root_total(bool judge_root, uint64_t total, const std::string& oldest_module,
                          time_t oldest);

    // The oldest module of the first of a run of samples over the root bound,
    // and how many module removals had been seen then.
    struct over_bound {
        std::string module;
        time_t oldest = 0;
        size_t removals = 0;
    };
    over_bound over_since_;

    std::string root_;
    store_bounds bounds_;
    int inotify_fd_ = -1;
    int capture_fd_ = -1;
    std::set<std::pair<dev_t, ino_t>> held_inodes_;
    std::vector<held_file> files_;
    std::vector<std::string> removed_modules_;
    std::vector<std::string> violations_;
    size_t samples_ = 0;
    size_t overflows_ = 0;
    size_t capture_losses_ = 0;
    size_t violation_count_ = 0;
    uint64_t largest_root_total_ = 0;
    uint64_t largest_file_ = 0;
};

// The second a record-file name was stamped with ("..._YYYY-MM-DD_HHMMSS.txt"
// or "YYYY-MM-DD_HHMMSS.txt", local time); -1 when the name has no stamp.
time_t name_stamp(const std::string& name);

// Whether a file of `size` bytes whose last change was at `mtime` keeps the
// file bound. A file still being written in the second its name was
// stamped with is exempt: every writer that names a new file in that second
// names the same one and appends to it without a room test, so how far such
// a file grows depends only on how much arrives within that second.
bool within_file_bound(const std::string& name, uint64_t size, time_t mtime,
                       const store_bounds& bounds);

}  // namespace korvane_stress
