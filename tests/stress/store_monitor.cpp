/*
 * Gathers evidence about a log store while other processes write to it, and keeps it for checks
 * after the run. After start(), the caller alternates wait_and_handle(), which drains captured
 * descriptors and inotify events, with sample(), which walks the tree and judges sizes. The two
 * meet in removed_modules_: its growing length is the clock by which judge_root_total() measures
 * how long a breach lasted. finish() comes last, once the writers have ended, and adds the
 * surviving files to those captured. The held descriptors live as long as the monitor.
 */
#include "store_monitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deletion_capture.h"

namespace korvane_stress {
namespace {

constexpr size_t MAX_VIOLATIONS_KEPT = 8;

// A directory that cannot be opened gives an empty list, so one purged in mid-walk, or a plain
// file in the root, simply contributes nothing.
std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

std::string mib(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

}  // namespace

time_t name_stamp(const std::string& name) {
    // The stamp is the 17 characters before ".txt".
    const size_t stamp_length = 17;
    // For "m0_main_2024-05-01_101112.txt", 29 characters, the stamp starts at 29 - 4 - 17 = 8,
    // just past "m0_main_".
    if (name.size() < stamp_length + 4 || name.compare(name.size() - 4, 4, ".txt") != 0) return -1;
    std::string stamp = name.substr(name.size() - 4 - stamp_length, stamp_length);
    struct tm tm = {};
    const char* end = strptime(stamp.c_str(), "%Y-%m-%d_%H%M%S", &tm);
    if (!end || *end != '\0') return -1;
    // Lets mktime work out whether daylight saving applied; the zero left by the initialiser would
    // claim it did not and shift summer stamps by an hour.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

bool within_file_bound(const std::string& name, uint64_t size, time_t mtime,
                       const store_bounds& bounds) {
    if (size <= bounds.max_file_size + bounds.in_flight_bytes) return true;
    return name_stamp(name) == mtime;
}

store_monitor::store_monitor(std::string log_root, store_bounds bounds)
    : root_(std::move(log_root)), bounds_(bounds) {}

store_monitor::~store_monitor() {
    // Descriptors read through files() end here; the capture socket stays the caller's to close.
    for (const held_file& f : files_) close(f.fd);
    if (inotify_fd_ >= 0) close(inotify_fd_);
}

bool store_monitor::start(int capture_fd, std::string* problem) {
    capture_fd_ = capture_fd;
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        *problem = std::string("inotify_init1: ") + strerror(errno);
        return false;
    }
    // The watch covers the root's direct entries, not the files inside modules, and reports
    // nothing removed before this call. IN_MOVED_FROM also catches a directory renamed away.
    if (inotify_add_watch(inotify_fd_, root_.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
        *problem = "inotify_add_watch " + root_ + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Takes ownership of fd: it is either kept in files_ or closed here. Because a kept descriptor
// pins its inode, the number cannot be reused, and a repeated device and inode pair is the same
// file, which must not be counted twice.
void store_monitor::hold(int fd, std::string module, std::string name) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !held_inodes_.insert({st.st_dev, st.st_ino}).second) {
        close(fd);
        return;
    }
    files_.push_back({fd, std::move(module), std::move(name)});
}

// A captured file's place in the store: "<root>/<module>/<name>".
void store_monitor::take_captured() {
    std::string where;
    for (int fd; (fd = receive_captured(capture_fd_, &where)) != -1;) {
        // A lost descriptor is counted without ending the loop, since others may be queued behind
        // it.
        if (fd < 0) {
            ++capture_losses_;
            continue;
        }
        std::string module, name;
        // With root "/r", "/r/m0/a.txt" gives module "m0" and name "a.txt". A path that does not
        // fit is still held, with both left empty.
        if (where.compare(0, root_.size() + 1, root_ + "/") == 0) {
            std::string rest = where.substr(root_.size() + 1);
            size_t slash = rest.find('/');
            if (slash != std::string::npos) {
                module = rest.substr(0, slash);
                name = rest.substr(slash + 1);
            }
        }
        hold(fd, module, name);
    }
}

bool store_monitor::wait_and_handle(int timeout_ms, int wake_fd) {
    struct pollfd fds[3] = {{inotify_fd_, POLLIN, 0}, {capture_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, wake_fd >= 0 ? 3 : 2, timeout_ms);
    // Both queues are drained whatever poll returned, so a zero timeout still collects what is
    // waiting.
    take_captured();
    alignas(struct inotify_event) char buf[16 * 1024];
    for (ssize_t got; (got = read(inotify_fd_, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + got;) {
            const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(p);
            // The step includes len, the padded size of the name, which varies from event to
            // event.
            p += sizeof *ev + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) ++overflows_;
            // A writer's staging directory (a dot name) leaves the root
            // when it becomes a module: that is no removal.
            if ((ev->mask & IN_ISDIR) && ev->len && ev->name[0] != '.') {
                removed_modules_.push_back(ev->name);
            }
        }
    }
    // POLLHUP counts because a pipe whose last write end closes becomes ready without any data to
    // read.
    return n > 0 && wake_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0;
}

void store_monitor::sample(bool judge_root) {
    ++samples_;
    uint64_t total = 0;
    time_t oldest = 0;
    std::string oldest_module;
    for (const std::string& module : list(root_)) {
        std::string dir = root_ + "/" + module;
        struct stat st;
        // Links are followed, as the quota passes follow them.
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // On equal times the first directory listed stays the oldest.
        if (oldest_module.empty() || st.st_mtime < oldest) {
            oldest = st.st_mtime;
            oldest_module = module;
        }
        for (const std::string& name : list(dir)) {
            struct stat f;
            if (stat((dir + "/" + name).c_str(), &f) != 0 || !S_ISREG(f.st_mode)) continue;
            uint64_t size = static_cast<uint64_t>(f.st_size);
            total += size;
            if (size > largest_file_) largest_file_ = size;
            if (!within_file_bound(name, size, f.st_mtime, bounds_)) {
                violate("file " + module + "/" + name + " has " +
                                      std::to_string(size) + " bytes, over " +
                                      std::to_string(bounds_.max_file_size) + " + " +
                                      std::to_string(bounds_.in_flight_bytes));
            }
        }
    }
    if (total > largest_root_total_) largest_root_total_ = total;
    judge_root_total(judge_root, total, oldest_module, oldest);
}

// Judged by what the quota passes did, never by how long they took: on a
// starved core a writer may make no pass for seconds. The root is over its
// bound while one module directory stood unchanged and oldest, and since a
// sample that saw the same, module removals of two passes came and went
// without it: a pass purged younger modules and left the one it should
// have taken first.
void store_monitor::judge_root_total(bool judge_root, uint64_t total,
                                     const std::string& oldest_module, time_t oldest) {
    const bool over = total > bounds_.max_root_size + bounds_.in_flight_bytes;
    // Times are whole seconds: at 100, a directory changed at 99 may be barely older than a moment
    // and is not judged, while one changed at 98 has stood for over a second.
    if (!judge_root || removed_modules_.empty() || !over || oldest_module.empty() ||
        oldest > time(nullptr) - 2) {
        over_since_ = {};
        return;
    }
    if (over_since_.module != oldest_module || over_since_.oldest != oldest) {
        // The first sample of a run only sets the baseline. If 4 removals had been seen by then,
        // the breach is reported once the count reaches 6, provided the same module and time stay
        // oldest in the samples between.
        over_since_ = {oldest_module, oldest, removed_modules_.size()};
        return;
    }
    if (removed_modules_.size() >= over_since_.removals + 2) {
        violate("root total " + mib(total) + " over " + mib(bounds_.max_root_size) + " + " +
                mib(bounds_.in_flight_bytes) + " while " + oldest_module + " stood oldest through " +
                std::to_string(removed_modules_.size() - over_since_.removals) +
                " module removals");
        // Starting afresh makes a lasting breach need two further removals before it is reported
        // again.
        over_since_ = {};
    }
}

void store_monitor::finish() {
    // Captured files are taken before the walk, while their paths are still known from the socket.
    wait_and_handle(0, -1);
    for (const std::string& module : list(root_)) {
        for (const std::string& name : list(root_ + "/" + module)) {
            std::string path = root_ + "/" + module + "/" + name;
            // O_NONBLOCK keeps a FIFO from stalling the open, and O_NOFOLLOW refuses a link as the
            // last component, although sample() follows them.
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
            if (fd >= 0) hold(fd, module, name);
        }
    }
}

void store_monitor::violate(const std::string& what) {
    // The count runs on past the limit: after nine breaches it is 9, with the first eight texts
    // kept.
    if (++violation_count_ <= MAX_VIOLATIONS_KEPT) violations_.push_back(what);
}

}  // namespace korvane_stress
