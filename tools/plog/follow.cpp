// plog follow: records as they land, across the whole store, on inotify.
//
// Every record file is held open from the moment it is seen, so what a
// quota pass deletes can still be read to its end through that descriptor:
// a record that stayed on disk long enough for the file to be opened is
// printed, and printed once (each file is read on from where it was left).
//
//   parent of the root   IN_CREATE          the root recreated
//   root                 IN_CREATE          new module directories
//                        IN_DELETE_SELF     the root removed
//   each module          IN_CREATE          new record files (read from 0)
//                        IN_MODIFY          records appended
//                        IN_DELETE          a file trimmed: read to its end
//                        IN_DELETE_SELF     the module purged
//
// Files already there at the start are read from their size at that time:
// only records that land from now on are printed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "plog.h"
#include "reading_options.h"
#include "record_output.h"
#include "record_reader.h"
#include "store_files.h"

namespace plog {
namespace {

constexpr uint32_t ROOT_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t MODULE_EVENTS = ROOT_EVENTS | IN_MODIFY;
// A removed directory we hold open reports IN_DELETE_SELF only once the
// last descriptor goes: the root's own removal is seen in its parent.
constexpr uint32_t PARENT_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

struct tracked_module {
    std::string name;
    int wd = -1;
    unique_fd fd;
    std::map<std::string, std::unique_ptr<record_reader>> files;
    std::set<std::string> skipped;  // links and the like: noted once
};

class follow_run {
  public:
    explicit follow_run(const reading_options& options) : options_(options), out_(STDOUT_FILENO) {}

    int run() {
        if (!set_up()) return 1;
        if (!attach_root(true)) return 1;
        if (!flush()) return 0;
        for (;;) {
            struct pollfd fds[3] = {{inotify_.get(), POLLIN, 0},
                                    {signals_.get(), POLLIN, 0},
                                    {STDOUT_FILENO, 0, 0}};
            int n = poll(fds, 3, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                perror("plog: poll");
                return 1;
            }
            if (fds[1].revents) return 0;                     // SIGINT or SIGTERM
            if (fds[2].revents & (POLLERR | POLLHUP)) return 0;  // the reader went away
            if (fds[0].revents & POLLIN) {
                read_events();
                if (!flush()) return 0;
            }
        }
    }

  private:
    bool set_up() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        signals_.reset(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
        // A closed pipe shows as EPIPE on write, and as POLLERR while idle.
        signal(SIGPIPE, SIG_IGN);
        // One descriptor per record file: take what the hard limit allows.
        struct rlimit files;
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!signals_.valid() || !inotify_.valid()) {
            perror("plog: follow cannot start");
            return false;
        }
        root_ = options_.root;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        size_t slash = root_.rfind('/');
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root_.substr(0, slash);
        root_name_ = slash == std::string::npos ? root_ : root_.substr(slash + 1);
        parent_wd_ = inotify_add_watch(inotify_.get(), parent.c_str(), PARENT_EVENTS);
        return true;
    }

    bool attach_root(bool initial) {
        root_wd_ = inotify_add_watch(inotify_.get(), root_.c_str(), ROOT_EVENTS);
        root_fd_ = open_store_root(root_.c_str());
        if (root_wd_ < 0 || !root_fd_.valid()) {
            if (initial && root_fd_.valid()) perror("plog: the log root cannot be watched");
            root_fd_.reset();
            return false;
        }
        for (const std::string& name : list_modules(root_fd_.get(), options_.modules)) {
            attach_module(name, initial);
        }
        return true;
    }

    bool wanted(const std::string& module) const {
        return options_.modules.empty() || std::find(options_.modules.begin(),
                                                     options_.modules.end(),
                                                     module) != options_.modules.end();
    }

    void attach_module(const std::string& name, bool initial) {
        if (!wanted(name) || !root_fd_.valid()) return;
        std::string path = root_ + "/" + name;
        // The watch comes first: a file created after it shows as an event,
        // one created before it in the listing below (and both are fine).
        int wd = inotify_add_watch(inotify_.get(), path.c_str(), MODULE_EVENTS);
        if (wd < 0) return;
        auto existing = modules_.find(wd);
        if (existing == modules_.end()) {
            detach_module_named(name);
            auto module = std::make_unique<tracked_module>();
            module->name = name;
            module->wd = wd;
            existing = modules_.emplace(wd, std::move(module)).first;
        }
        tracked_module& module = *existing->second;
        if (!module.fd.valid()) module.fd = open_module(root_fd_.get(), name);
        if (!module.fd.valid()) return;
        for (const std::string& file : list_file_names(module.fd.get())) {
            attach_file(module, file, initial);
        }
    }

    void attach_file(tracked_module& module, const std::string& name, bool initial) {
        if (module.files.count(name) || module.skipped.count(name)) return;
        unique_fd fd;
        struct stat st;
        switch (open_record_file(module.fd.get(), module.name, name, &fd, &st, true)) {
            case open_result::opened: break;
            case open_result::skipped: module.skipped.insert(name); return;
            case open_result::failed: return;
        }
        local_seconds first;
        if (!read_name_stamp(name, &first)) first = to_local_seconds(st.st_mtime);
        uint64_t start = initial ? static_cast<uint64_t>(st.st_size) : 0;
        auto reader = std::make_unique<record_reader>(std::move(fd), start, UINT64_MAX, first);
        record_reader& r = *reader;
        module.files.emplace(name, std::move(reader));
        read_file(module, name, r, false);
    }

    // Prints what has landed in the file; `final` when it can grow no more.
    void read_file(const tracked_module& module, const std::string& name, record_reader& reader,
                   bool final) {
        struct stat st;
        // Rewritten in place (a truncating write): start over.
        if (fstat(reader.fd(), &st) == 0 && static_cast<uint64_t>(st.st_size) < reader.position()) {
            reader.restart();
        }
        record_entry entry;
        while (reader.next(final, &entry) == record_reader::step::record) {
            record_out record{module.name, name, &entry};
            if (options_.json) {
                append_json(out_.buffer(), record);
            } else {
                append_human(out_.buffer(), record);
            }
        }
    }

    // Whether what `fd` names is still linked: an event about a removed
    // name may arrive after a new file or directory took that name.
    static bool still_linked(int fd) {
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink > 0;
    }

    void detach_file(tracked_module& module, const std::string& name) {
        auto it = module.files.find(name);
        if (it != module.files.end() && still_linked(it->second->fd())) return;
        if (it != module.files.end()) {
            read_file(module, name, *it->second, true);
            module.files.erase(it);
        }
        module.skipped.erase(name);
    }

    void detach_module(int wd) {
        auto it = modules_.find(wd);
        if (it == modules_.end()) return;
        tracked_module& module = *it->second;
        for (auto& [name, reader] : module.files) read_file(module, name, *reader, true);
        modules_.erase(it);
    }

    void detach_module_named(const std::string& name, bool only_removed = false) {
        for (auto it = modules_.begin(); it != modules_.end(); ++it) {
            if (it->second->name == name) {
                if (only_removed && still_linked(it->second->fd.get())) return;
                int wd = it->first;
                inotify_rm_watch(inotify_.get(), wd);
                detach_module(wd);
                return;
            }
        }
    }

    void detach_root() {
        while (!modules_.empty()) {
            int wd = modules_.begin()->first;
            inotify_rm_watch(inotify_.get(), wd);
            detach_module(wd);
        }
        if (root_wd_ >= 0) inotify_rm_watch(inotify_.get(), root_wd_);
        root_wd_ = -1;
        root_fd_.reset();
    }

    // Reads everything again after the event queue overflowed.
    void resync() {
        for (auto& [wd, module] : modules_) {
            for (auto& [name, reader] : module->files) read_file(*module, name, *reader, false);
        }
        if (root_fd_.valid()) {
            for (const std::string& name : list_modules(root_fd_.get(), options_.modules)) {
                attach_module(name, false);
            }
        } else {
            attach_root(false);
        }
    }

    void handle(const struct inotify_event& event) {
        std::string name = event.len ? event.name : "";
        if (event.mask & IN_Q_OVERFLOW) {
            resync();
            return;
        }
        if (event.wd == parent_wd_ && event.wd != root_wd_) {
            if (name != root_name_) return;
            if (event.mask & (IN_DELETE | IN_MOVED_FROM)) detach_root();
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && (event.mask & IN_ISDIR)) {
                detach_root();
                attach_root(false);
            }
            return;
        }
        if (event.wd == root_wd_) {
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                detach_root();
            } else if (event.mask & IN_ISDIR) {
                if (event.mask & (IN_CREATE | IN_MOVED_TO)) attach_module(name, false);
                if (event.mask & (IN_DELETE | IN_MOVED_FROM)) detach_module_named(name, true);
            }
            return;
        }
        auto it = modules_.find(event.wd);
        if (it == modules_.end()) return;
        tracked_module& module = *it->second;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            detach_module(event.wd);
            return;
        }
        if (event.mask & IN_ISDIR) return;  // nothing below a module is read
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) attach_file(module, name, false);
        if (event.mask & IN_MODIFY) {
            auto file = module.files.find(name);
            if (file == module.files.end()) {
                attach_file(module, name, false);
            } else {
                read_file(module, name, *file->second, false);
            }
        }
        if (event.mask & (IN_DELETE | IN_MOVED_FROM)) detach_file(module, name);
    }

    void read_events() {
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t n = read(inotify_.get(), buffer, sizeof buffer);
            if (n <= 0) return;  // EAGAIN: all read
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                handle(*event);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

    // Writes the buffered records out, without blocking past a stop signal
    // or a reader that went away. False when following should end.
    bool flush() {
        std::string& text = out_.buffer();
        size_t done = 0;
        while (done < text.size()) {
            struct pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {signals_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents) return false;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            // At most a pipe's atomic size: a write that fits never blocks.
            size_t piece = std::min<size_t>(text.size() - done, PIPE_BUF);
            ssize_t n = write(STDOUT_FILENO, text.data() + done, piece);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;  // EPIPE among others
            }
            done += static_cast<size_t>(n);
        }
        text.clear();
        return true;
    }

    const reading_options& options_;
    output out_;
    unique_fd inotify_;
    unique_fd signals_;
    std::string root_;
    std::string root_name_;
    int parent_wd_ = -1;
    int root_wd_ = -1;
    unique_fd root_fd_;
    std::map<int, std::unique_ptr<tracked_module>> modules_;
};

}  // namespace

int command_follow(const std::vector<const char*>& args) {
    reading_options options;
    int status =
        parse_reading_options("follow", args, OPT_ROOT | OPT_MODULE | OPT_JSON, &options);
    if (status != 0) return status;
    return follow_run(options).run();
}

}  // namespace plog
