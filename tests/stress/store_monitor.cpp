#include "store_monitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_stress {
namespace {

constexpr size_t MAX_VIOLATIONS_KEPT = 8;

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
    if (name.size() < stamp_length + 4 || name.compare(name.size() - 4, 4, ".txt") != 0) return -1;
    std::string stamp = name.substr(name.size() - 4 - stamp_length, stamp_length);
    struct tm tm = {};
    const char* end = strptime(stamp.c_str(), "%Y-%m-%d_%H%M%S", &tm);
    if (!end || *end != '\0') return -1;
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
    for (const held_file& f : files_) close(f.fd);
    if (inotify_fd_ >= 0) close(inotify_fd_);
}

bool store_monitor::start(std::string* problem) {
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) {
        *problem = std::string("inotify_init1: ") + strerror(errno);
        return false;
    }
    root_wd_ = inotify_add_watch(inotify_fd_, root_.c_str(),
                                 IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    if (root_wd_ < 0) {
        *problem = "inotify_add_watch " + root_ + ": " + strerror(errno);
        return false;
    }
    rescan();
    return true;
}

void store_monitor::watch_module(const std::string& module) {
    std::string dir = root_ + "/" + module;
    int wd = inotify_add_watch(inotify_fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return;  // gone again, or not a directory
    module_of_wd_[wd] = module;
    // Files made before the watch stood are found by listing.
    hold_all(module);
}

void store_monitor::hold_all(const std::string& module) {
    for (const std::string& name : list(root_ + "/" + module)) hold(module, name, false);
}

void store_monitor::hold(const std::string& module, const std::string& name, bool reported) {
    std::string path = root_ + "/" + module + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (reported && errno == ENOENT) ++files_missed_;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !held_inodes_.insert({st.st_dev, st.st_ino}).second) {
        close(fd);
        return;
    }
    files_.push_back({fd, module, name});
}

void store_monitor::rescan() {
    for (const std::string& module : list(root_)) {
        struct stat st;
        std::string dir = root_ + "/" + module;
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) watch_module(module);
    }
}

bool store_monitor::wait_and_handle(int timeout_ms, int wake_fd) {
    struct pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0) return false;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t got = read(inotify_fd_, buf, sizeof buf);
        if (got <= 0) break;
        for (char* p = buf; p < buf + got;) {
            const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof *ev + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                ++overflows_;
                rescan();
                continue;
            }
            if (ev->mask & IN_IGNORED) {
                module_of_wd_.erase(ev->wd);
                continue;
            }
            std::string name = ev->len ? ev->name : "";
            if (ev->wd == root_wd_) {
                if (!(ev->mask & IN_ISDIR)) continue;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) watch_module(name);
                if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) removed_modules_.push_back(name);
                continue;
            }
            auto module = module_of_wd_.find(ev->wd);
            if (module != module_of_wd_.end() && !(ev->mask & IN_ISDIR)) {
                hold(module->second, name, true);
            }
        }
    }
    return wake_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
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
    // Over the root bound while some module directory has stood unchanged
    // for a whole second: every quota pass of that second had it as a
    // candidate and should have purged it (or an older one).
    time_t now = time(nullptr);
    if (judge_root && total > bounds_.max_root_size + bounds_.in_flight_bytes &&
        !oldest_module.empty() && oldest <= now - 2) {
        violate("root total " + mib(total) + " over " + mib(bounds_.max_root_size) +
                              " + " + mib(bounds_.in_flight_bytes) + " while " + oldest_module +
                              " stood unchanged for " + std::to_string(now - oldest) + " s");
    }
}

void store_monitor::finish() {
    wait_and_handle(0, -1);
    rescan();
}

void store_monitor::violate(const std::string& what) {
    if (++violation_count_ <= MAX_VIOLATIONS_KEPT) violations_.push_back(what);
}

}  // namespace korvane_stress
