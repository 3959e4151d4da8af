#include "reader/store_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <queue>
#include <set>
#include <vector>

#include "paths.h"
#include "platform/retry_eintr.h"
#include "reader/failure.h"
#include "reader/indexed_tail.h"
#include "reader/record_order.h"

namespace plog {
namespace {

// Streams and module directories held open at once, at most; fewer when
// the descriptor limit is low.
constexpr size_t OPEN_STREAMS = 64;
constexpr size_t OPEN_MODULES = 16;

// What the read-ahead of all open streams may hold together; a stream's
// buffer still grows to hold its largest record.
constexpr size_t READ_AHEAD_BUDGET = 2u << 20;

// What suspended streams may keep of their files' last bytes, each and
// together.
constexpr size_t KEPT_REST_MAX = 16u << 10;
constexpr size_t KEPT_BUDGET = 8u << 20;

// read_again() reads blocks of this size, backwards from a record's end.
constexpr size_t AGAIN_BLOCK = 64u << 10;

// The last record of a stream shown, for the cursor file.
struct shown_place {
    bool any = false;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t hash = 0;
    local_seconds time = 0;
    time_source source = time_source::header;
    bool cut = false;
};

struct stream {
    size_t module;  // index into the module list
    std::string name;
    size_t order;    // position in (module, name) order
    struct stat st;  // as first opened
    file_identity identity;  // unknown for a bundle's file
    std::unique_ptr<record_reader> reader;
    record_entry current;  // the next record; its view only while `fresh`
    bool fresh = false;
    bool final = true;             // its end is the file's end (it grows no more)
    uint64_t last_use = 0;
    uint64_t limit = UINT64_MAX;   // read no further (follow's start)
    bool in_bundle = false;        // a bundle's file, in its memory file
    uint64_t base = 0;             // from there on
    bool rewritten = false;        // --after-cursor's file, rewritten since
    std::string cursor_prefix;     // its records' cursors up to the offset
    std::string cursor_suffix;     // and after the place: the file's identity
    shown_place shown;
    size_t kept = 0;               // bytes its reader keeps while suspended
};

// The heap's order: the record that merges first (merges_before(),
// record_order.h) on top. Written out field by field, as it runs a few
// times per record: the same comparisons, the later fields read only on a
// tie.
struct later_first {
    bool operator()(const stream* a, const stream* b) const {
        if (a->current.time != b->current.time) return a->current.time > b->current.time;
        if (a->order != b->order) return a->order > b->order;
        return a->current.offset > b->current.offset;
    }
};

// A quarter of the descriptors the process may have (the rest stay for
// module directories, the output and the libraries), within [1, wanted].
size_t descriptor_budget(size_t wanted) {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
    size_t half = files.rlim_cur > 16 ? static_cast<size_t>(files.rlim_cur - 16) / 4 : 1;
    return std::max<size_t>(1, std::min(wanted, half));
}

// A copy of the bundle's memory file's descriptor, for one stream to read with.
unique_fd copy_of(const unique_fd& fd) { return unique_fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3)); }

// Whether a file last modified at `st`'s time may still be written on.
bool modified_lately(const struct stat& st) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    int64_t age = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(st.st_mtim.tv_sec);
    return age >= -GROWING_SECONDS && age <= GROWING_SECONDS;
}

// What the writers' append lock says: every writer of the library holds
// an exclusive flock on a record file for as long as it appends to it,
// and appends nothing without it (store/append_lock.h).
enum class append_lock { held, free, unknown };

// A shared lock tried without waiting and let go at once: a writer that
// comes meanwhile and finds the file ending inside a record waits for the
// lock a moment, so it is not turned away.
append_lock probe_append_lock(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return append_lock::free;
    }
    return errno == EWOULDBLOCK ? append_lock::held : append_lock::unknown;
}

// Whether a writer may be inside the open last record of the file open at
// `fd`, read up to `read_size`: a writer holds the append lock (however
// long its write takes), or the file changed since (the next reading sees
// how the record ends). In the library's own store (`live`) a free lock
// says that the writer is gone: no writer appends without it. Where the
// lock cannot tell, in a copy (its writers are on the device) or where it
// cannot be had here, the time rule decides: a file modified lately may
// still be written.
bool writer_may_be_inside(int fd, uint64_t read_size, bool live) {
    append_lock lock = probe_append_lock(fd);
    if (lock == append_lock::held) return true;
    struct stat now;
    if (fstat(fd, &now) != 0) return false;
    if (static_cast<uint64_t>(now.st_size) != read_size) return true;
    if (live && lock == append_lock::free) return false;
    return modified_lately(now);
}

}  // namespace

bool record_selected(const reading_options& options, const record_entry& entry) {
    return options.in_window(entry.time, entry.latest) && options.matcher->matches(entry.view.text);
}

struct store_reader::state {
    state(reading_options& o, const show_scope* s)
        : options(o),
          scope(s),
          open_limit(descriptor_budget(OPEN_STREAMS)),
          module_limit(descriptor_budget(OPEN_MODULES)) {}

    reading_options& options;
    const show_scope* scope;
    store_walk walk;
    bool has_after = false;
    cursor after;
    std::map<std::string, cursor> saved;  // --cursor-file's, by module/file
    std::map<std::string, cursor> held_shown;  // shown(place) of records held back
    size_t kept_total = 0;  // bytes kept by suspended streams
    std::string cursor_text;  // a buffer: its start is the last cursor_text()
    // The hash of the record next() returned last, once made (a JSON
    // record's cursor and the cursor file's place share it).
    bool current_hashed = false;
    uint64_t current_hash = 0;
    uint64_t hash_of_current() {
        if (!current_hashed) {
            current_hash = record_hash(current->current.bytes);
            current_hashed = true;
        }
        return current_hash;
    }
    size_t open_limit;
    size_t module_limit;
    // How a file whose identity changed is told (cursor.h): a store
    // given by --root may be a copy made again.
    identity_rule rule = identity_rule::inode;
    std::vector<std::string> module_names;
    std::vector<unique_fd> module_fds;
    std::vector<uint64_t> module_uses;
    size_t open_modules = 0;
    std::deque<stream> streams;  // stable addresses
    std::vector<stream*> open_streams;
    uint64_t clock = 0;
    std::priority_queue<stream*, std::vector<stream*>, later_first> heap;
    // read_again()'s open files and their last block.
    struct again_file {
        uint32_t stream;
        unique_fd fd;
        std::string block;
        uint64_t block_offset = 0;
        uint64_t last_use = 0;
    };
    std::vector<again_file> again;
    record_entry again_entry;
    again_file* again_file_of(uint32_t stream);
    // The builds that keys name, each once (a store has few): numbered
    // from 1, in a deque so that the texts stay where they are.
    std::deque<std::string> builds;
    std::map<std::string, uint32_t, std::less<>> build_numbers;
    uint32_t build_number(const record_entry& entry);
    bool started = false;
    stream* current = nullptr;  // the stream of the record returned last
    int failures = 0;
    uint64_t newest_wanted = 0;  // -n: 0 for all
    std::unique_ptr<indexed_tail> tail;

    bool read_cursors();
    void add_module(const std::string& module, unique_fd fd);
    stream* add_stream(const std::string& name);
    void collect_scope();
    void collect_walk();
    int module_fd(size_t module);
    void make_room();
    void suspend(stream& s);
    void forget_open(stream& s);
    void note_open(stream& s);
    bool open_file(stream& s, unique_fd* fd);
    void resume_from_cursors(stream& s, int fd, file_times* times, uint64_t* offset);
    void make_reader(stream& s, unique_fd fd, uint64_t offset, const file_times& times);
    bool start(stream& s);
    void prepare_tail();
    bool restart_unindexed(stream& s);
    bool make_fresh(stream& s);
    bool advance(stream& s);
    bool selected(const stream& s) const;
    bool writer_may_be_inside_stream(stream& s);
    void close_stream(stream& s);
    bool save_cursors();
    void add_prefix_hash(cursor* c);
    void hint_at_empty_selection() const;
};

// Hints for a selection that names what the store does not hold.
void store_reader::state::hint_at_empty_selection() const {
    if (walk.kind == store_walk::kind::absent) return;
    for (const std::string& module : options.modules) {
        if (!walk.module(module)) {
            fprintf(stderr, "plog: hint: the store holds no module \"%s\"\n", shown_name(module).c_str());
        }
    }
    if (!options.file_prefixes.empty()) {
        bool any = false;
        for (const walked_module& m : walk.modules) any = any || !m.files.empty();
        if (!any) {
            fprintf(stderr, "plog: hint: no file of the modules read starts with %s\n",
                    options.file_prefixes.size() == 1
                        ? ("\"" + shown_name(options.file_prefixes[0]) + "\"").c_str()
                        : "any --file given");
        }
    }
    if (walk.kind == store_walk::kind::directory && walk.root_record_files > 0) {
        fprintf(stderr, "plog: hint: %s holds record files itself: it looks like a module "
                        "directory; --root takes the log root above it\n",
                shown_name(options.root).c_str());
    }
}

bool store_reader::state::read_cursors() {
    std::string problem;
    if (!options.after_cursor.empty()) {
        if (!parse_cursor(options.after_cursor, &after)) {
            usage("show", "--after-cursor: \"" + options.after_cursor + "\" is no cursor");
            return false;
        }
        has_after = true;
    }
    if (!options.cursor_file.empty()) {
        std::vector<cursor> cursors;
        if (!read_cursor_file(options.cursor_file.c_str(), &cursors, &problem)) {
            usage("show", "--cursor-file: " + problem);
            return false;
        }
        for (cursor& c : cursors) {
            std::string key = c.module + '/' + c.file;
            saved[key] = std::move(c);
        }
    }
    return true;
}

void store_reader::state::add_module(const std::string& module, unique_fd fd) {
    module_names.push_back(module);
    module_fds.emplace_back();
    module_uses.push_back(0);
    if (fd.valid() && open_modules < module_limit) {
        module_fds.back() = std::move(fd);
        ++open_modules;
    }
}

// Adds the stream of `name` in the last module added.
stream* store_reader::state::add_stream(const std::string& name) {
    streams.emplace_back();
    stream& s = streams.back();
    s.module = module_names.size() - 1;
    s.name = name;
    s.order = streams.size() - 1;
    return &s;
}

// follow's first records: the files it tracks, up to where it starts.
void store_reader::state::collect_scope() {
    for (const show_scope::file& f : scope->files) {
        if (!options.file_selects(f.name)) continue;
        if (module_names.empty() || module_names.back() != f.module) add_module(f.module, unique_fd());
        add_stream(f.name)->limit = f.start;
    }
}

void store_reader::state::collect_walk() {
    bool bundle = walk.kind == store_walk::kind::bundle;
    for (walked_module& m : walk.modules) {
        if (!m.listed) continue;
        add_module(m.name, std::move(m.fd));
        for (const walked_file& f : m.files) {
            stream* s = add_stream(f.name);
            if (!bundle) continue;
            s->st = {};
            s->st.st_mode = S_IFREG | 0644;
            s->st.st_size = static_cast<off_t>(f.size);
            s->st.st_mtime = f.modified;
            s->in_bundle = true;
            s->base = f.base;
        }
    }
}

// The module directory's descriptor, opened again if it was let go.
int store_reader::state::module_fd(size_t module) {
    module_uses[module] = ++clock;
    if (module_fds[module].valid()) return module_fds[module].get();
    if (open_modules >= module_limit) {
        size_t oldest = module_fds.size();
        for (size_t i = 0; i < module_fds.size(); ++i) {
            if (module_fds[i].valid() &&
                (oldest == module_fds.size() || module_uses[i] < module_uses[oldest])) {
                oldest = i;
            }
        }
        if (oldest < module_fds.size()) {
            module_fds[oldest].reset();
            --open_modules;
        }
    }
    module_fds[module] = open_module(walk.root.get(), module_names[module]);
    if (!module_fds[module].valid()) return -1;
    ++open_modules;
    return module_fds[module].get();
}

// Lets the least recently read stream go once OPEN_STREAMS are open.
void store_reader::state::make_room() {
    if (open_streams.size() < open_limit) return;
    stream* oldest = nullptr;
    for (stream* s : open_streams) {
        if (!oldest || s->last_use < oldest->last_use) oldest = s;
    }
    if (oldest) suspend(*oldest);
}

void store_reader::state::suspend(stream& s) {
    // A file whose last records are all in its buffer keeps them, within
    // a budget, instead of being opened again for them: over thousands of
    // files whose records interleave, each file is then opened about once.
    size_t rest = s.reader->rest_size(s.current.offset);
    if (rest <= KEPT_REST_MAX && kept_total + rest <= KEPT_BUDGET) {
        s.reader->suspend_keeping_rest(s.current.offset);
        s.kept = rest;
        kept_total += rest;
    } else {
        s.reader->suspend(s.current.offset);
    }
    s.fresh = false;
    forget_open(s);
}

void store_reader::state::forget_open(stream& s) {
    auto it = std::find(open_streams.begin(), open_streams.end(), &s);
    if (it != open_streams.end()) {
        *it = open_streams.back();
        open_streams.pop_back();
    }
}

void store_reader::state::note_open(stream& s) { open_streams.push_back(&s); }

// Opens the stream's file the first time; false when it is not to be read.
bool store_reader::state::open_file(stream& s, unique_fd* fd) {
    if (s.in_bundle) {
        *fd = copy_of(walk.bundle_memory);
    } else {
        const std::string& module = module_names[s.module];
        int dir = module_fd(s.module);
        if (dir < 0) {
            int error = errno;
            if (scope) return false;  // gone since follow listed it
            fprintf(stderr, "plog: %s: cannot be read: %s\n", shown_name(module).c_str(),
                    strerror(error));
            ++failures;
            return false;
        }
        open_note note;
        note.quiet_skips = options.quiet;
        switch (open_record_file(dir, module, s.name, fd, &s.st, &note)) {
            case open_result::opened: break;
            case open_result::skipped:
            case open_result::gone: return false;
            case open_result::failed:
                if (!scope) ++failures;
                return false;
        }
    }
    if (!fd->valid()) {
        ++failures;
        return false;
    }
    if (!s.in_bundle) s.identity = identity_of(fd->get(), s.st);
    return true;
}

// Where reading starts: after the record a cursor names, when the file
// still holds it; else at the start.
void store_reader::state::resume_from_cursors(stream& s, int fd, file_times* times,
                                              uint64_t* offset) {
    const std::string& module = module_names[s.module];
    auto resume_at = [&](const cursor& c) {
        *offset = resume_offset(fd, c, s.base);
        times->first = c.time;
        times->first_source = c.source == time_source::header ? time_source::earlier_header : c.source;
        // The header the next records follow: the cursor's own, or one before it.
        times->build_to = *offset;
        times->build_from = c.source == time_source::header ? c.offset : 0;
        if (c.source != time_source::header && c.source != time_source::earlier_header) {
            times->build_to = 0;  // no header before it in its file
        }
    };
    if (!saved.empty()) {
        auto found = saved.find(module + '/' + s.name);
        if (found != saved.end()) {
            if (file_holds_cursor(fd, found->second, s.base, &s.identity, rule)) {
                resume_at(found->second);
            } else {
                saved.erase(found);  // rewritten or replaced: read from its start
            }
        }
    }
    if (has_after && module == after.module && s.name == after.file) {
        if (file_holds_cursor(fd, after, s.base, &s.identity, rule)) {
            resume_at(after);
        } else {
            s.rewritten = true;
        }
    }
}

// The reader of the stream's file from `offset` on, every stream's the
// same way (start() and a file read again from its start).
void store_reader::state::make_reader(stream& s, unique_fd fd, uint64_t offset, const file_times& times) {
    uint64_t size = static_cast<uint64_t>(s.st.st_size);
    s.reader = std::make_unique<record_reader>(std::move(fd), offset, std::min(size, s.limit), times);
    s.reader->set_base(s.base);
    s.reader->set_bounded_by_headers(options.has_since);
    s.reader->set_largest_chunk(READ_AHEAD_BUDGET / std::min(streams.size(), open_limit));
}

// Opens the file and finds its first selected record; false when it has
// none (or cannot be read).
bool store_reader::state::start(stream& s) {
    make_room();
    unique_fd fd;
    if (!open_file(s, &fd)) {
        if (tail) tail->gives_none(s.order);
        return false;
    }
    uint64_t offset = 0;
    file_times times = times_of_file(s.name, s.st);
    resume_from_cursors(s, fd.get(), &times, &offset);
    if (tail) {
        if (!tail->place(s.order, fd.get(), s.st, &offset, &times)) return false;
        // Records from the index's place on follow the headers before it.
        times.build_from = 0;
        times.build_to = offset;
    }
    // A live file's open last record is looked at when it is met
    // (advance()).
    s.final = s.in_bundle || scope;
    if (tail && !s.final) tail->live(s.order);
    make_reader(s, std::move(fd), offset, times);
    note_open(s);
    s.last_use = ++clock;
    if (!advance(s)) {
        close_stream(s);
        return false;
    }
    return true;
}

// Makes the stream's current record readable again after it gave its
// descriptor away; false when its file is gone (or no longer the same).
bool store_reader::state::make_fresh(stream& s) {
    s.last_use = ++clock;
    if (s.fresh) return true;
    if (s.reader->keeps_rest()) {
        // Its records are at hand: no descriptor needed.
        record_entry again;
        if (s.reader->next(s.final, &again) != record_reader::step::record ||
            again.offset != s.current.offset) {
            close_stream(s);
            return false;
        }
        s.current = again;
        s.fresh = true;
        return true;
    }
    make_room();
    unique_fd fd;
    open_result opened;
    if (s.in_bundle) {
        fd = copy_of(walk.bundle_memory);
        opened = fd.valid() ? open_result::opened : open_result::failed;
    } else {
        int dir = module_fd(s.module);
        opened = dir < 0 ? open_result::gone : reopen_record_file(dir, s.name, s.st, &fd);
    }
    if (opened == open_result::failed) {
        int error = errno;
        fprintf(stderr, "plog: %s/%s: cannot be read: %s\n",
                shown_name(module_names[s.module]).c_str(), shown_name(s.name).c_str(),
                strerror(error));
        ++failures;
    }
    if (opened != open_result::opened) {
        s.reader.reset();
        return false;
    }
    s.reader->resume(std::move(fd));
    note_open(s);
    uint64_t offset = s.current.offset;
    record_entry again;
    if (s.reader->next(s.final, &again) != record_reader::step::record || again.offset != offset) {
        close_stream(s);  // rewritten meanwhile: what it held is gone
        return false;
    }
    s.current = again;
    s.fresh = true;
    return true;
}

// Moves to the file's next selected record; false at its end.
bool store_reader::state::advance(stream& s) {
    for (;;) {
        switch (s.reader->next(s.final, &s.current)) {
            case record_reader::step::record: {
                bool chosen = selected(s);
                if (tail) {
                    switch (tail->seen(s.order, s.current, chosen)) {
                        case indexed_tail::verdict::take: break;
                        case indexed_tail::verdict::pass: continue;
                        case indexed_tail::verdict::restart:
                            if (!restart_unindexed(s)) return false;
                            continue;
                    }
                }
                if (chosen) {
                    s.fresh = true;
                    return true;
                }
                continue;
            }
            case record_reader::step::failed: {
                int error = s.reader->error();
                fprintf(stderr, "plog: %s/%s: cannot be read: %s\n",
                        shown_name(module_names[s.module]).c_str(), shown_name(s.name).c_str(),
                        strerror(error));
                ++failures;
                return false;
            }
            case record_reader::step::waiting:
                // Its last record is open: still being written, or cut
                // by a writer that died inside it.
                if (!s.final && s.reader->holds_open_record() && !writer_may_be_inside_stream(s)) {
                    s.final = true;
                    continue;
                }
                return false;
            case record_reader::step::end:
                return false;
        }
    }
}

// writer_may_be_inside() for the stream's file, opened again when its
// reader holds its last bytes without a descriptor.
bool store_reader::state::writer_may_be_inside_stream(stream& s) {
    uint64_t read_size = std::min<uint64_t>(static_cast<uint64_t>(s.st.st_size), s.limit);
    bool live = rule == identity_rule::inode;
    if (s.reader->fd() >= 0) return writer_may_be_inside(s.reader->fd(), read_size, live);
    int dir = module_fd(s.module);
    unique_fd fd;
    if (dir < 0 || reopen_record_file(dir, s.name, s.st, &fd) != open_result::opened) return false;
    return writer_may_be_inside(fd.get(), read_size, live);
}

bool store_reader::state::selected(const stream& s) const {
    const record_entry& entry = s.current;
    if (has_after && !s.rewritten &&
        !comes_after(after, module_names[s.module], s.name, entry.offset, entry.time)) {
        return false;
    }
    return record_selected(options, entry);
}

// -n over a directory store: the index decides where each file starts.
void store_reader::state::prepare_tail() {
    if (newest_wanted == 0 || walk.kind != store_walk::kind::directory || has_after ||
        !options.cursor_file.empty()) {
        return;
    }
    tail = std::make_unique<indexed_tail>();
    if (!tail->load(walk.root.get())) {
        tail.reset();
        return;
    }
    for (const stream& s : streams) {
        int dir = module_fd(s.module);
        struct stat st;
        bool known = dir >= 0 && fstatat(dir, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        tail->add_file(module_names[s.module], s.name, known ? &st : nullptr, s.limit);
    }
    tail->choose(newest_wanted);
}

// The index did not hold for the file: it is read from its start.
bool store_reader::state::restart_unindexed(stream& s) {
    unique_fd fd(fcntl(s.reader->fd(), F_DUPFD_CLOEXEC, 3));
    if (!fd.valid()) {
        int error = errno;
        fprintf(stderr, "plog: %s/%s: cannot be read: %s\n", shown_name(module_names[s.module]).c_str(),
                shown_name(s.name).c_str(), strerror(error));
        ++failures;
        return false;
    }
    make_reader(s, std::move(fd), 0, times_of_file(s.name, s.st));
    tail->restarted(s.order, s.st);
    return true;
}

// A file read to its end gives back its descriptor and buffer.
void store_reader::state::close_stream(stream& s) {
    if (s.reader && !s.reader->suspended()) forget_open(s);
    kept_total -= s.kept;
    s.kept = 0;
    s.reader.reset();
    s.fresh = false;
}

// Writes the cursor file: the files read now at their last record shown;
// those not shown now keep their cursor while they are still in the store
// (or in a module not selected); gone files are dropped.
bool store_reader::state::save_cursors() {
    std::map<std::string, cursor> next;
    for (auto& [key, c] : saved) {
        const walked_module* m = walk.module(c.module);
        bool kept = m && (!m->listed || walk.holds_file(c.module, c.file));
        if (kept) next[key] = c;
    }
    for (const stream& s : streams) {
        if (!s.shown.any) continue;
        const std::string& module = module_names[s.module];
        cursor& c = next[module + '/' + s.name];
        c = cursor{module, s.name, s.shown.offset, s.shown.length, s.shown.hash, s.shown.time,
                   s.shown.source, s.identity};
        c.cut = s.shown.cut;
    }
    for (auto& [key, c] : held_shown) {
        auto it = next.find(key);
        if (it == next.end() || it->second.offset < c.offset) next[key] = c;
    }
    std::vector<cursor> cursors;
    for (auto& [key, c] : next) {
        if (rule == identity_rule::bytes && !c.has_prefix) add_prefix_hash(&c);
        cursors.push_back(c);
    }
    std::string problem;
    if (!write_cursor_file(options.cursor_file.c_str(), cursors, &problem)) {
        fail("--cursor-file: %s", problem.c_str());
        return false;
    }
    return true;
}

// A copy's cursor gets p, the hash of its file up to the record's end:
// read again from the page cache, for the files shown from this run.
void store_reader::state::add_prefix_hash(cursor* c) {
    const walked_module* m = walk.module(c->module);
    if (!m) return;
    for (size_t i = 0; i < streams.size(); ++i) {
        stream& s = streams[i];
        if (s.name != c->file || module_names[s.module] != c->module) continue;
        int dir = module_fd(s.module);
        unique_fd fd;
        if (dir < 0 || reopen_record_file(dir, s.name, s.st, &fd) != open_result::opened) return;
        c->has_prefix = prefix_hash_of(fd.get(), c->offset + c->length, &c->prefix_hash);
        return;
    }
}

// The file of `stream` for reading records again, opened at most once
// while it stays among the budget's most recently used.
store_reader::state::again_file* store_reader::state::again_file_of(uint32_t index) {
    for (again_file& f : again) {
        if (f.stream == index) {
            f.last_use = ++clock;
            return &f;
        }
    }
    stream& s = streams[index];
    unique_fd fd;
    if (s.in_bundle) {
        fd = copy_of(walk.bundle_memory);
    } else {
        int dir = module_fd(s.module);
        if (dir < 0 || reopen_record_file(dir, s.name, s.st, &fd) != open_result::opened) return nullptr;
    }
    if (!fd.valid()) return nullptr;
    if (again.size() >= open_limit) {
        auto oldest = std::min_element(again.begin(), again.end(), [](const again_file& a, const again_file& b) {
            return a.last_use < b.last_use;
        });
        again.erase(oldest);
    }
    again.push_back({index, std::move(fd), std::string(), 0, ++clock});
    return &again.back();
}

store_reader::store_reader(reading_options& options, const show_scope* scope)
    : state_(std::make_unique<state>(options, scope)) {}

store_reader::~store_reader() = default;

int store_reader::open() {
    state& st = *state_;
    if (!st.read_cursors()) return EXIT_USAGE;  // said by read_cursors
    if (st.scope) {
        st.collect_scope();
        // follow's files are its store's: the root is opened for them.
        st.walk.kind = store_walk::kind::directory;
        st.walk.root = open_store_root(st.options.root.c_str());
        if (!st.walk.root.valid()) return 1;
        st.prepare_tail();
        return 0;
    }
    if (!walk_store(st.options, st.module_limit, &st.walk)) return 1;
    if (st.options.root_given && st.options.root != korvane::log_root_path() &&
        st.walk.kind == store_walk::kind::directory) {
        st.rule = identity_rule::bytes;
    }
    st.failures += st.walk.failures;
    if (st.walk.bundle_truncated) ++st.failures;
    if (st.walk.kind == store_walk::kind::bundle) {
        int status = use_bundle_frame("show", st.options.root.c_str(), st.walk.manifest.time_zone,
                                      st.walk.manifest.device, &st.options);
        if (status != 0) return status;
    }
    st.collect_walk();
    st.hint_at_empty_selection();
    st.prepare_tail();
    return 0;
}

bool store_reader::next(store_record* record) {
    state& st = *state_;
    if (!st.started) {
        st.started = true;
        for (stream& s : st.streams) {
            if (st.start(s)) st.heap.push(&s);
        }
    }
    stream* s = st.current;
    st.current = nullptr;
    // A file's records often come in runs: while its next record is still
    // the first of all, it is taken without the heap.
    if (s) {
        if (st.advance(*s)) {
            if (st.heap.empty() || !later_first()(s, st.heap.top())) {
                st.current = s;
            } else {
                st.heap.push(s);
            }
        } else {
            st.close_stream(*s);
        }
    }
    while (!st.current && !st.heap.empty()) {
        stream* top = st.heap.top();
        st.heap.pop();
        if (st.make_fresh(*top)) st.current = top;
    }
    if (!st.current) return false;
    st.current_hashed = false;
    record->module = st.module_names[st.current->module];
    record->file = st.current->name;
    record->entry = &st.current->current;
    record->identity = &st.current->identity;
    return true;
}

record_key store_reader::key() const {
    const stream& s = *state_->current;
    const record_entry& entry = s.current;
    return {static_cast<uint32_t>(s.order), entry.offset, entry.bytes.size(), entry.time, entry.latest,
            entry.source, state_->build_number(entry)};
}

uint32_t store_reader::state::build_number(const record_entry& entry) {
    if (!entry.has_build) return 0;
    auto found = build_numbers.find(entry.build);
    if (found != build_numbers.end()) return found->second;
    builds.emplace_back(entry.build);
    uint32_t number = static_cast<uint32_t>(builds.size());
    build_numbers.emplace(builds.back(), number);
    return number;
}

bool store_reader::read_again(const record_key& key, store_record* record) {
    state& st = *state_;
    state::again_file* f = st.again_file_of(key.stream);
    if (!f) return false;
    uint64_t end = key.offset + key.length;
    if (key.offset < f->block_offset || end > f->block_offset + f->block.size()) {
        // Keys come in one direction: -r's newest first, a block that ends
        // with the record, as the records before it come next; -n's oldest
        // first, a block that starts with it.
        bool backwards = key.offset < f->block_offset;
        uint64_t size = std::max<uint64_t>(key.length, AGAIN_BLOCK);
        uint64_t from = !backwards ? key.offset : end > size ? end - size : 0;
        f->block.resize(static_cast<size_t>(backwards ? end - from : size));
        stream& s = st.streams[key.stream];
        ssize_t n = korvane::retry_eintr([&] {
            return pread(f->fd.get(), &f->block[0], f->block.size(), static_cast<off_t>(s.base + from));
        });
        if (n < 0 || static_cast<uint64_t>(n) < end - from) {
            f->block.clear();
            return false;
        }
        f->block.resize(static_cast<size_t>(n));
        f->block_offset = from;
    }
    std::string_view bytes(f->block.data() + (key.offset - f->block_offset), key.length);
    record_entry& entry = st.again_entry;
    if (!parse_record(bytes, data_end::file_end, &entry.view) || entry.view.length != key.length) {
        return false;  // changed since it was read
    }
    entry.offset = key.offset;
    entry.time = key.time;
    entry.latest = key.latest;
    entry.source = key.source;
    entry.has_build = key.build != 0;
    entry.build = key.build != 0 ? std::string_view(st.builds[key.build - 1]) : std::string_view();
    entry.bytes = bytes;
    const stream& s = st.streams[key.stream];
    record->module = st.module_names[s.module];
    record->file = s.name;
    record->entry = &entry;
    record->identity = &s.identity;
    return true;
}

cursor store_reader::place() const {
    const stream& s = *state_->current;
    const record_entry& entry = s.current;
    cursor c{state_->module_names[s.module], s.name, entry.offset, entry.bytes.size(),
             record_hash(entry.bytes), entry.time, entry.source, s.identity};
    c.cut = entry.view.cut;
    return c;
}

std::string_view store_reader::cursor_text() {
    state& st = *state_;
    stream& s = *st.current;
    const record_entry& entry = s.current;
    if (s.cursor_prefix.empty()) {
        format_cursor_file(st.module_names[s.module], s.name, &s.cursor_prefix);
        append_cursor_identity(s.identity, &s.cursor_suffix);
    }
    // Written in place into a buffer kept for the next record: this runs
    // once per JSON record.
    size_t room = s.cursor_prefix.size() + CURSOR_PLACE_MAX + s.cursor_suffix.size();
    if (st.cursor_text.size() < room) st.cursor_text.resize(room);
    char* begin = st.cursor_text.data();
    memcpy(begin, s.cursor_prefix.data(), s.cursor_prefix.size());
    char* at = write_cursor_place(begin + s.cursor_prefix.size(), entry.offset, entry.bytes.size(),
                                  st.hash_of_current(), entry.time, entry.source, entry.view.cut);
    memcpy(at, s.cursor_suffix.data(), s.cursor_suffix.size());
    at += s.cursor_suffix.size();
    return std::string_view(begin, static_cast<size_t>(at - begin));
}

void store_reader::shown() {
    stream& s = *state_->current;
    const record_entry& entry = s.current;
    s.shown = {true, entry.offset, entry.bytes.size(), state_->hash_of_current(), entry.time,
               entry.source, entry.view.cut};
}

void store_reader::shown(const cursor& place) {
    std::string key = place.module + '/' + place.file;
    auto it = state_->held_shown.find(key);
    if (it == state_->held_shown.end() || it->second.offset < place.offset) {
        state_->held_shown[key] = place;
    }
}

void store_reader::want_newest(uint64_t wanted) { state_->newest_wanted = wanted; }

bool store_reader::cut_made() const { return state_->tail && state_->tail->cut() != NO_CUT; }

bool store_reader::exact_count(uint64_t* count) const {
    const state& st = *state_;
    return st.started && st.tail && st.options.matcher->empty() && !st.options.has_window() &&
           st.tail->exact_total(count);
}

int store_reader::finish(bool save) {
    state& st = *state_;
    if (st.tail) st.tail->save(st.walk, st.scope != nullptr);
    if (save && !st.options.cursor_file.empty() && !st.save_cursors()) return 1;
    return st.failures ? 1 : 0;
}

const store_walk& store_reader::walk() const { return state_->walk; }

int store_reader::failures() const { return state_->failures; }

}  // namespace plog
