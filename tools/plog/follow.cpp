// plog follow: records as they land, across the whole store, on inotify.
//
// Every record file is held open from the moment it is seen, so what a
// quota pass deletes can still be read to its end through that descriptor:
// a record that stayed on disk long enough for the file to be opened is
// printed, and printed once (each file is read on from where it was left).
// Events are handled as they come even while the output does not drain (a
// reader that stalls): files are opened at once, and their records are read
// only as far as the output buffer has room, so memory stays bounded while
// the data waits in the files themselves.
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
// only records that land from now on are printed, unless -n asks for the
// last N stored ones first (show's merge over those files, each up to that
// size, so the two meet without a gap or a repeat). A record without a
// header is given the time it was seen to land. Records are selected as
// show selects them (--file, --since, --grep).
//
// A file rewritten in place (a truncating write, perhaps within the same
// second and to the same size or more) is told from one that grew by the
// last bytes read from it: when they changed, the file is read again from
// its start.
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
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "platform/retry_eintr.h"
#include "bundle_reader.h"
#include "cursor.h"
#include "plog.h"
#include "reading_options.h"
#include "show_run.h"
#include "record_output.h"
#include "record_reader.h"
#include "store_files.h"

namespace plog {
namespace {

// The root named on the command line may be reached through a link; no
// link below it is followed.
constexpr uint32_t ROOT_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t MODULE_EVENTS = ROOT_EVENTS | IN_MODIFY | IN_DONT_FOLLOW;
// A removed directory we hold open reports IN_DELETE_SELF only once the
// last descriptor goes: the root's own removal is seen in its parent.
constexpr uint32_t PARENT_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// Output buffered beyond this waits: records are read on once it drained.
constexpr size_t OUTPUT_ROOM = 256u << 10;

// Bytes before the read position kept to tell a rewritten file.
constexpr size_t TAIL_SIZE = 32;

struct tracked_file {
    std::string module;
    std::string name;
    std::unique_ptr<record_reader> reader;
    bool unread = true;  // may hold records not yet read
    bool final = false;  // gone from the store: it can grow no more
    std::string tail;    // the last bytes read, up to TAIL_SIZE
};

struct tracked_module {
    std::string name;
    int wd = -1;
    unique_fd fd;
    std::map<std::string, std::unique_ptr<tracked_file>> files;
    std::set<std::string> skipped;  // links and the like, and what cannot be followed: noted once
};

class follow_run {
  public:
    explicit follow_run(const reading_options& options) : options_(options) {}

    int run() {
        if (!set_up()) return 1;
        if (!attach_root(true)) return 1;
        terminal_ = isatty(STDOUT_FILENO);
        if (options_.lines > 0) {
            int status = show_records(options_, &backlog_scope());
            if (status != 0) return status;
        }
        for (;;) {
            read_landed();
            short out_events = unwritten() > 0 ? POLLOUT : 0;
            struct pollfd fds[3] = {{inotify_.get(), POLLIN, 0},
                                    {signals_.get(), POLLIN, 0},
                                    {STDOUT_FILENO, out_events, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                perror("plog: poll");
                return 1;
            }
            if (fds[1].revents) return unfollowed_ ? 1 : 0;  // SIGINT or SIGTERM
            if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) return 0;  // the reader went away
            if ((fds[2].revents & POLLOUT) && !write_out()) return output_error_ ? 1 : 0;
            if (fds[0].revents & POLLIN) read_events();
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

    // Every file tracked now, up to where following starts.
    const show_scope& backlog_scope() {
        scope_.files.clear();
        for (auto& [wd, module] : modules_) {
            for (auto& [name, file] : module->files) {
                scope_.files.push_back({module->name, name, file->reader->position()});
            }
        }
        std::sort(scope_.files.begin(), scope_.files.end(),
                  [](const show_scope::file& a, const show_scope::file& b) {
                      return a.module != b.module ? a.module < b.module : a.name < b.name;
                  });
        return scope_;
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
        if (name.compare(0, options_.file_prefix.size(), options_.file_prefix) != 0) return;
        unique_fd fd;
        struct stat st;
        open_note note;
        switch (open_record_file(module.fd.get(), module.name, name, &fd, &st, &note)) {
            case open_result::opened: break;
            case open_result::skipped: module.skipped.insert(name); return;
            case open_result::gone: return;
            case open_result::failed:
                // Out of descriptors: said once (open_record_file did), and
                // the exit status says that not everything was followed.
                if (note.error == EMFILE || note.error == ENFILE) {
                    module.skipped.insert(name);
                    ++unfollowed_;
                }
                return;
        }
        uint64_t start = initial ? static_cast<uint64_t>(st.st_size) : 0;
        auto file = std::make_unique<tracked_file>();
        file->module = module.name;
        file->name = name;
        file->reader =
            std::make_unique<record_reader>(std::move(fd), start, UINT64_MAX, times_of_file(name, st));
        remember_tail(*file);
        module.files.emplace(name, std::move(file));
    }

    size_t unwritten() const { return out_.size(); }
    bool has_room() const { return unwritten() < OUTPUT_ROOM; }

    // The bytes of the file just before its read position.
    static std::string tail_of(tracked_file& file) {
        uint64_t position = file.reader->position();
        size_t size = position < TAIL_SIZE ? static_cast<size_t>(position) : TAIL_SIZE;
        std::string tail(size, '\0');
        ssize_t n = korvane::retry_eintr([&] {
            return pread(file.reader->fd(), &tail[0], size, static_cast<off_t>(position - size));
        });
        tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return tail;
    }

    static void remember_tail(tracked_file& file) { file.tail = tail_of(file); }

    // Buffers the records that landed in the file, while the output has
    // room; true once the file is read up to its end.
    bool read_file(tracked_file& file) {
        record_reader& reader = *file.reader;
        struct stat st;
        // Rewritten in place (a truncating write): start over.
        if (fstat(reader.fd(), &st) == 0 &&
            (static_cast<uint64_t>(st.st_size) < reader.position() || tail_of(file) != file.tail)) {
            reader.restart();
        }
        record_entry entry;
        bool at_end = false;
        while (has_room()) {
            if (reader.next(file.final, &entry) != record_reader::step::record) {
                at_end = true;
                break;
            }
            if (!entry.view.has_header) {
                entry.time = entry.latest = to_local_seconds(time(nullptr));
                entry.source = time_source::arrival;
            }
            if (!options_.in_window(entry.time, entry.latest) ||
                !options_.matcher->matches(entry.view.text)) {
                continue;
            }
            record_out record{file.module, file.name, &entry};
            record.terminal = terminal_;
            if (options_.json) {
                cursor place{file.module, file.name, entry.offset, entry.bytes.size(),
                             record_hash(entry.bytes), entry.time};
                format_cursor(place, &cursor_text_);
                record.cursor = cursor_text_;
            }
            if (terminal_ && !options_.matcher->empty()) {
                options_.matcher->find_spans(entry.view.text, &spans_);
                record.highlights = &spans_;
            }
            write_record(out_, options_.form, record);
        }
        remember_tail(file);
        // An idle file keeps its descriptor, not a buffer.
        if (at_end) reader.release_buffer();
        return at_end;
    }

    // Reads on where records wait: files gone from the store first (their
    // descriptors are the ones worth closing), then the ones still there.
    void read_landed() {
        for (auto it = finished_.begin(); it != finished_.end() && has_room();) {
            it = read_file(**it) ? finished_.erase(it) : std::next(it);
        }
        for (auto& [wd, module] : modules_) {
            for (auto& [name, file] : module->files) {
                if (!has_room()) return;
                if (file->unread) file->unread = !read_file(*file);
            }
        }
    }

    // Moves a file that left the store to those read to their end.
    void finish(std::unique_ptr<tracked_file> file) {
        file->final = true;
        finished_.push_back(std::move(file));
    }

    // Whether what `fd` names is still linked: an event about a removed
    // name may arrive after a new file or directory took that name.
    static bool still_linked(int fd) {
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink > 0;
    }

    void detach_file(tracked_module& module, const std::string& name) {
        auto it = module.files.find(name);
        if (it != module.files.end() && still_linked(it->second->reader->fd())) return;
        if (it != module.files.end()) {
            finish(std::move(it->second));
            module.files.erase(it);
        }
        module.skipped.erase(name);
    }

    void detach_module(int wd) {
        auto it = modules_.find(wd);
        if (it == modules_.end()) return;
        tracked_module& module = *it->second;
        for (auto& [name, file] : module.files) finish(std::move(file));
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
            for (auto& [name, file] : module->files) file->unread = true;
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
                file->second->unread = true;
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

    // Writes buffered records while standard output takes them without
    // blocking; false when following should end: the reader went away
    // (EPIPE), or output failed otherwise (said, and the exit status 1).
    bool write_out() {
        size_t written = 0;
        std::string_view text = out_.pending();
        for (;;) {
            // At most a pipe's atomic size: a write that fits never blocks.
            size_t piece = std::min<size_t>(text.size() - written, PIPE_BUF);
            ssize_t n = write(STDOUT_FILENO, text.data() + written, piece);
            if (n < 0) {
                int error = errno;
                if (error == EINTR || error == EAGAIN) break;
                out_.consume(written);
                if (error == EPIPE) return false;
                fprintf(stderr, "plog: standard output cannot be written: %s\n", strerror(error));
                output_error_ = true;
                return false;
            }
            written += static_cast<size_t>(n);
            if (written == text.size()) break;
            struct pollfd more = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&more, 1, 0) != 1 || !(more.revents & POLLOUT)) break;
        }
        out_.consume(written);
        return true;
    }

    const reading_options& options_;
    output out_{-1};  // records for standard output, written by write_out()
    bool terminal_ = false;
    show_scope scope_;
    std::string cursor_text_;
    std::vector<match_span> spans_;
    int unfollowed_ = 0;  // files that could not be opened for want of descriptors
    bool output_error_ = false;
    unique_fd inotify_;
    unique_fd signals_;
    std::string root_;
    std::string root_name_;
    int parent_wd_ = -1;
    int root_wd_ = -1;
    unique_fd root_fd_;
    std::map<int, std::unique_ptr<tracked_module>> modules_;
    std::list<std::unique_ptr<tracked_file>> finished_;
};

}  // namespace

int command_follow(const std::vector<const char*>& args) {
    reading_options options;
    int status = parse_reading_options("follow", args,
                                       OPT_ROOT | OPT_MODULE | OPT_FILE | OPT_SINCE | OPT_GREP |
                                           OPT_JSON | OPT_LINES | OPT_FORMAT | OPT_TIMEZONE,
                                       &options);
    if (status != 0) return status;
    if (options.root_given && is_bundle_path(options.root.c_str())) {
        fprintf(stderr, "plog follow: %s is a file: follow watches a store directory "
                        "(plog show --root reads a bundle)\n", options.root.c_str());
        return 2;
    }
    return follow_run(options).run();
}

}  // namespace plog
