#include "reader/store_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fs/staged_mkdir.h"
#include "platform/retry_eintr.h"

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

// Bytes before the read position kept to tell a rewritten file.
constexpr size_t TAIL_SIZE = 32;

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether what `fd` names is still linked: an event about a removed
// name may arrive after a new file or directory took that name.
bool still_linked(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

store_watcher::store_watcher(std::string root, std::vector<std::string> modules,
                             std::vector<std::string> file_prefixes, bool quiet_skips)
    : root_(std::move(root)),
      modules_wanted_(std::move(modules)),
      file_prefixes_(std::move(file_prefixes)),
      quiet_skips_(quiet_skips) {}

void store_watcher::visit_files(const std::function<void(const watched_file&)>& visit) const {
    for (const auto& [wd, module] : modules_) {
        for (const auto& [name, file] : module->files) visit(*file);
    }
}

bool store_watcher::start() {
    inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        perror("plog: follow cannot start");
        return false;
    }
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    size_t slash = root_.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : root_.substr(0, slash);
    root_name_ = slash == std::string::npos ? root_ : root_.substr(slash + 1);
    parent_wd_ = inotify_add_watch(inotify_.get(), parent.c_str(), PARENT_EVENTS);
    return attach_root(true);
}

size_t store_watcher::files_held() const {
    size_t n = finished_.size();
    for (const auto& [wd, module] : modules_) n += module->files.size();
    return n;
}

size_t store_watcher::descriptors_held() const {
    size_t n = finished_.size();
    for (const auto& [wd, module] : modules_) {
        for (const auto& [name, file] : module->files) n += !file->reader->suspended();
    }
    return n;
}

size_t store_watcher::buffers_held() const {
    size_t n = 0;
    for (const auto& file : finished_) n += file->reader->holds_buffer();
    for (const auto& [wd, module] : modules_) {
        for (const auto& [name, file] : module->files) n += file->reader->holds_buffer();
    }
    return n;
}

bool store_watcher::attach_root(bool initial) {
    root_wd_ = inotify_add_watch(inotify_.get(), root_.c_str(), ROOT_EVENTS);
    root_fd_ = open_store_root(root_.c_str());
    if (root_wd_ < 0 || !root_fd_.valid()) {
        if (initial && root_fd_.valid()) perror("plog: the log root cannot be watched");
        root_fd_.reset();
        return false;
    }
    for (const std::string& name : list_modules(root_fd_.get(), modules_wanted_)) {
        attach_module(name, initial);
    }
    return true;
}

bool store_watcher::wanted(const std::string& module) const {
    return modules_wanted_.empty() ||
           std::find(modules_wanted_.begin(), modules_wanted_.end(), module) !=
               modules_wanted_.end();
}

void store_watcher::cannot_follow(const std::string& module, const std::string& name, int error) {
    fprintf(stderr, "plog: %s%s%s: cannot be followed: %s\n", shown_name(module).c_str(),
            name.empty() ? "" : "/", shown_name(name).c_str(), strerror(error));
    ++unfollowed_;
}

void store_watcher::attach_module(const std::string& name, bool initial) {
    if (!wanted(name) || !root_fd_.valid()) return;
    std::string path = root_ + "/" + name;
    // The watch comes first: a file created after it shows as an event,
    // one created before it in the listing below (and both are fine).
    int wd = inotify_add_watch(inotify_.get(), path.c_str(), MODULE_EVENTS);
    if (wd < 0) {
        int error = errno;
        // Gone again, or not a directory (any more): nothing to follow.
        if (error != ENOENT && error != ENOTDIR) cannot_follow(name, "", error);
        return;
    }
    auto existing = modules_.find(wd);
    if (existing == modules_.end()) {
        detach_module_named(name);
        auto module = std::make_unique<tracked_module>();
        module->name = name;
        module->wd = wd;
        existing = modules_.emplace(wd, std::move(module)).first;
    }
    tracked_module& module = *existing->second;
    while (!module.fd.valid()) {
        module.fd = open_module(root_fd_.get(), name);
        if (module.fd.valid()) break;
        int error = errno;
        if (out_of_descriptors(error) && give_back_descriptor(nullptr)) continue;
        if (error != ENOENT) cannot_follow(name, "", error);
        return;
    }
    for (const std::string& file : list_file_names(module.fd.get())) {
        attach_file(module, file, initial);
    }
}

void store_watcher::attach_file(tracked_module& module, const std::string& name, bool initial) {
    if (module.files.count(name) || module.skipped.count(name)) return;
    if (!file_prefixes_.empty() &&
        std::none_of(file_prefixes_.begin(), file_prefixes_.end(), [&](const std::string& prefix) {
            return name.compare(0, prefix.size(), prefix) == 0;
        })) {
        return;
    }
    unique_fd fd;
    struct stat st;
    open_note note;
    for (;;) {
        note.quiet_out_of_descriptors = true;
        note.quiet_skips = quiet_skips_;
        switch (open_record_file(module.fd.get(), module.name, name, &fd, &st, &note)) {
            case open_result::opened: break;
            case open_result::skipped: module.skipped.insert(name); return;
            case open_result::gone: return;
            case open_result::failed:
                if (!out_of_descriptors(note.error)) return;  // said by open_record_file
                if (give_back_descriptor(nullptr)) continue;
                module.skipped.insert(name);
                cannot_follow(module.name, name, note.error);
                return;
        }
        break;
    }
    uint64_t start = initial ? static_cast<uint64_t>(st.st_size) : 0;
    auto file = std::make_unique<watched_file>();
    file->module = module.name;
    file->name = name;
    file->st = st;
    file->last_active = ++clock_;
    file_times times = times_of_file(name, st);
    times.build_to = start;  // records that arrive follow the headers already there
    file->reader = std::make_unique<record_reader>(std::move(fd), start, UINT64_MAX, times);
    remember_tail(*file);
    module.files.emplace(name, std::move(file));
}

// Closes the descriptor of the file idle longest (one read to its end
// first), other than `keep`; false when no file can give one back.
void store_watcher::give_back_descriptors(size_t count) {
    for (size_t i = 0; i < count && give_back_descriptor(nullptr); ++i) {
    }
}

bool store_watcher::give_back_descriptor(const watched_file* keep) {
    watched_file* oldest = nullptr;
    for (auto& [wd, module] : modules_) {
        for (auto& [name, file] : module->files) {
            if (file.get() == keep || file->reader->suspended()) continue;
            if (!oldest || (oldest->unread && !file->unread) ||
                (oldest->unread == file->unread && file->last_active < oldest->last_active)) {
                oldest = file.get();
            }
        }
    }
    if (!oldest) return false;
    oldest->reader->suspend(oldest->reader->position());
    return true;
}

// Opens a file again that gave its descriptor back; false when that
// cannot be done (the name now leads elsewhere, or out of descriptors).
bool store_watcher::ensure_open(tracked_module* module, watched_file& file) {
    if (!file.reader->suspended()) return true;
    if (!module || !module->fd.valid()) return false;
    for (;;) {
        unique_fd fd;
        switch (reopen_record_file(module->fd.get(), file.name, file.st, &fd)) {
            case open_result::opened:
                file.reader->resume(std::move(fd));
                return true;
            case open_result::failed: {
                int error = errno;
                if (give_back_descriptor(&file)) continue;
                cannot_follow(file.module, file.name, error);
                return false;
            }
            default:
                return false;
        }
    }
}

std::string store_watcher::tail_of(watched_file& file) {
    uint64_t position = file.reader->position();
    size_t size = position < TAIL_SIZE ? static_cast<size_t>(position) : TAIL_SIZE;
    std::string tail(size, '\0');
    ssize_t n = korvane::retry_eintr([&] {
        return pread(file.reader->fd(), &tail[0], size, static_cast<off_t>(position - size));
    });
    tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return tail;
}

void store_watcher::remember_tail(watched_file& file) { file.tail = tail_of(file); }

void store_watcher::read_landed(const std::function<bool(watched_file&)>& read,
                                const std::function<bool()>& has_room) {
    // Files gone from the store first: their descriptors are the ones
    // worth closing.
    for (auto it = finished_.begin(); it != finished_.end() && has_room();) {
        it = read(**it) ? finished_.erase(it) : std::next(it);
    }
    for (auto& [wd, module] : modules_) {
        for (auto it = module->files.begin(); it != module->files.end();) {
            if (!has_room()) return;
            watched_file& file = *it->second;
            if (!file.unread) {
                ++it;
                continue;
            }
            if (!ensure_open(module.get(), file)) {
                // Another file has the name now: it is read as a new one.
                std::string name = file.name;
                it = module->files.erase(it);
                attach_file(*module, name, false);
                continue;
            }
            record_reader& reader = *file.reader;
            struct stat st;
            // Rewritten in place (a truncating write): start over.
            if (fstat(reader.fd(), &st) == 0 &&
                (static_cast<uint64_t>(st.st_size) < reader.position() || tail_of(file) != file.tail)) {
                reader.restart();
            }
            file.last_active = ++clock_;
            bool at_end = read(file);
            remember_tail(file);
            if (at_end) {
                file.unread = false;
                // An idle file keeps its descriptor, not a buffer.
                reader.release_buffer();
            }
            ++it;
        }
    }
}

// Moves a file that left the store to those read to their end.
void store_watcher::finish(std::unique_ptr<watched_file> file) {
    // One that had given its descriptor back cannot be read any more.
    if (file->reader->suspended()) return;
    file->final = true;
    finished_.push_back(std::move(file));
}

void store_watcher::detach_file(tracked_module& module, const std::string& name) {
    auto it = module.files.find(name);
    if (it != module.files.end() && !it->second->reader->suspended() &&
        still_linked(it->second->reader->fd())) {
        return;
    }
    if (it != module.files.end()) {
        finish(std::move(it->second));
        module.files.erase(it);
    }
    module.skipped.erase(name);
}

void store_watcher::detach_module(int wd) {
    auto it = modules_.find(wd);
    if (it == modules_.end()) return;
    tracked_module& module = *it->second;
    for (auto& [name, file] : module.files) finish(std::move(file));
    modules_.erase(it);
}

void store_watcher::detach_module_named(const std::string& name, bool only_removed) {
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

void store_watcher::detach_root() {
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
void store_watcher::resync() {
    for (auto& [wd, module] : modules_) {
        for (auto& [name, file] : module->files) file->unread = true;
    }
    if (root_fd_.valid()) {
        for (const std::string& name : list_modules(root_fd_.get(), modules_wanted_)) {
            attach_module(name, false);
        }
    } else {
        attach_root(false);
    }
}

void store_watcher::handle(const struct inotify_event& event) {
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
        } else if ((event.mask & IN_ISDIR) && !korvane::is_staging_name(name.c_str())) {
            // A new module directory is made under a staging name and
            // renamed into place: only its own name is followed.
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

void store_watcher::handle_events() {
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

}  // namespace plog
