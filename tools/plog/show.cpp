// plog show: every record of the selected files, in time order across
// files and modules (by file and offset where times tie).
//
// Records are merged as they are read, never gathered: each file is a
// stream in file order, and the merge holds each stream's next record by
// its key (time, file, offset) only. Names and modification times say
// nothing certain about the times inside a file (a clock set back makes a
// file named in the future hold older records than its neighbours), so
// every file takes part from its first selected record on.
//
// Descriptors and buffers go only to the streams read most recently, at
// most OPEN_STREAMS of them: a stream whose turn comes while it holds none
// opens its file again by name (the same file, or it is gone) and reads
// on from its record's offset. A file the quota passes delete meanwhile is
// passed over quietly.
//
// Only -n and -r hold records back: -n the last N printed forms, -r all of
// them (or the N). A store is a directory, or an export bundle
// (bundle_reader.h) whose files are held in anonymous memory: a stream of
// a bundle keeps its descriptor and hands out copies of it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <set>

#include "bundle_reader.h"
#include "cursor.h"
#include "pager.h"
#include "plog.h"
#include "reading_options.h"
#include "record_output.h"
#include "record_reader.h"
#include "show_run.h"
#include "store_files.h"

namespace plog {
namespace {

// Streams and module directories held open at once, at most; fewer when
// the descriptor limit is low.
constexpr size_t OPEN_STREAMS = 64;
constexpr size_t OPEN_MODULES = 16;

struct stream {
    size_t module;  // index into the module list
    std::string name;
    size_t order;   // position in (module, name) order
    struct stat st;  // as first opened
    std::unique_ptr<record_reader> reader;
    record_entry current;  // the next record; its view only while `fresh`
    bool fresh = false;
    uint64_t last_use = 0;
    uint64_t limit = UINT64_MAX;  // read no further (follow's start)
    bool in_bundle = false;       // a bundle's file, in its memory file
    uint64_t base = 0;            // from there on
    bool rewritten = false;       // --after-cursor's file, rewritten since
    std::string cursor_prefix;    // its records' cursors up to the offset
};

// A record printed but held back (-n, -r), with what its cursor needs.
struct held_record {
    std::string text;
    cursor place;
};

// A copy of the bundle's memory file's descriptor, for one stream to read with.
unique_fd copy_of(const unique_fd& fd) { return unique_fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3)); }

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

class show_run {
  public:
    show_run(reading_options& options, const show_scope* scope)
        : options_(options),
          scope_(scope),
          out_(STDOUT_FILENO),
          open_limit_(descriptor_budget(OPEN_STREAMS)),
          module_limit_(descriptor_budget(OPEN_MODULES)) {}

    int run() {
        if (!read_cursors()) return 2;
        if (!scope_ && is_bundle_path(options_.root.c_str())) {
            if (!collect_bundle()) return bundle_status_ ? bundle_status_ : 1;
        } else {
            // No store yet where the library writes: nothing to show.
            if (!options_.root_given && !scope_ && access(options_.root.c_str(), F_OK) != 0 &&
                errno == ENOENT) {
                return 0;
            }
            root_ = open_store_root(options_.root.c_str());
            if (!root_.valid()) return 1;
            if (scope_) {
                collect_scope();
            } else {
                collect();
            }
        }
        terminal_ = isatty(STDOUT_FILENO) && !scope_;
        highlight_ = terminal_ && !options_.matcher->empty() &&
                     (options_.form == output_form::short_form || options_.form == output_form::cat);
        needs_cursor_ = options_.json || !options_.cursor_file.empty();
        holding_ = options_.lines >= 0 || options_.reverse;
        if (options_.pager && !scope_) {
            pager_.start();
            pager_used_ = pager_.running();
        }
        for (stream& s : streams_) {
            if (start(s)) heap_.push(&s);
        }
        while (!heap_.empty()) {
            stream* top = heap_.top();
            heap_.pop();
            if (!make_fresh(*top)) continue;
            // A file's records often come in runs: while its next record is
            // still the first of all, it is taken without the heap.
            bool more;
            do {
                emit(*top);
                if (!out_.maybe_flush()) return finish();
                more = advance(*top);
            } while (more && (heap_.empty() || !later_first()(top, heap_.top())));
            if (more) {
                heap_.push(top);
            } else {
                close_stream(*top);
            }
        }
        if (holding_) release_held();
        return finish();
    }

  private:
    int finish() {
        bool written = out_.flush();
        pager_.finish();
        if (!written) {
            // A pager the user quit early is no failure.
            if (pager_used_ && out_.error() == EPIPE) return failures_ ? 1 : 0;
            fprintf(stderr, "plog: standard output cannot be written: %s\n", strerror(out_.error()));
            return 1;
        }
        if (!options_.cursor_file.empty() && !save_cursors()) return 1;
        return failures_ ? 1 : 0;
    }

    bool read_cursors() {
        std::string problem;
        if (!options_.after_cursor.empty()) {
            if (!parse_cursor(options_.after_cursor, &after_)) {
                fprintf(stderr, "plog show: --after-cursor: \"%s\" is no cursor (see plog show --help)\n",
                        options_.after_cursor.c_str());
                return false;
            }
            has_after_ = true;
        }
        if (!options_.cursor_file.empty()) {
            std::vector<cursor> cursors;
            if (!read_cursor_file(options_.cursor_file.c_str(), &cursors, &problem)) {
                fprintf(stderr, "plog show: --cursor-file: %s\n", problem.c_str());
                return false;
            }
            for (cursor& c : cursors) {
                std::string key = c.module + '/' + c.file;
                saved_[key] = std::move(c);
            }
        }
        return true;
    }

    // Adds the stream of `name` in the last module listed.
    stream* add_stream(const std::string& name) {
        if (name.compare(0, options_.file_prefix.size(), options_.file_prefix) != 0) return nullptr;
        streams_.emplace_back();
        stream& s = streams_.back();
        s.module = module_names_.size() - 1;
        s.name = name;
        s.order = streams_.size() - 1;
        return &s;
    }

    void add_module(const std::string& module, unique_fd fd) {
        module_names_.push_back(module);
        module_fds_.emplace_back();
        module_uses_.push_back(0);
        if (fd.valid() && open_modules_ < module_limit_) {
            module_fds_.back() = std::move(fd);
            ++open_modules_;
        }
    }

    // follow's first records: the files it tracks, up to where it starts.
    void collect_scope() {
        for (const show_scope::file& f : scope_->files) {
            if (module_names_.empty() || module_names_.back() != f.module) add_module(f.module, unique_fd());
            if (stream* s = add_stream(f.name)) s->limit = f.start;
        }
    }

    bool collect_bundle() {
        std::vector<bundle_file> files;
        std::string manifest;
        if (!load_bundle(options_.root.c_str(), &bundle_memory_, &files, &manifest)) return false;
        manifest_frame frame = read_manifest_frame(manifest);
        bundle_status_ = use_bundle_frame("show", options_.root.c_str(), frame.time_zone,
                                          frame.device, &options_);
        if (bundle_status_ != 0) return false;
        for (bundle_file& f : files) {
            present_modules_.insert(f.module);
            present_files_.insert(f.module + '/' + f.name);
            if (!options_.modules.empty() &&
                std::find(options_.modules.begin(), options_.modules.end(), f.module) ==
                    options_.modules.end()) {
                continue;
            }
            if (module_names_.empty() || module_names_.back() != f.module) {
                add_module(f.module, unique_fd());
                listed_modules_.insert(f.module);
            }
            if (stream* s = add_stream(f.name)) {
                s->st = {};
                s->st.st_mode = S_IFREG | 0644;
                s->st.st_size = static_cast<off_t>(f.size);
                s->st.st_mtime = f.modified;
                s->in_bundle = true;
                s->base = f.base;
            }
        }
        return true;
    }

    void collect() {
        for (const std::string& module : list_modules(root_.get(), {})) present_modules_.insert(module);
        int error = 0;
        std::vector<std::string> modules = list_modules(root_.get(), options_.modules, &error);
        if (error) {
            fprintf(stderr, "plog: the log root %s cannot be listed: %s\n", options_.root.c_str(),
                    strerror(error));
            ++failures_;
        }
        for (const std::string& module : modules) {
            unique_fd fd = open_module_or_report(root_.get(), module);
            if (!fd.valid()) {
                ++failures_;
                continue;
            }
            std::vector<std::string> names = list_file_names(fd.get(), &error);
            if (error) {
                fprintf(stderr, "plog: %s: cannot be listed: %s\n", shown_name(module).c_str(),
                        strerror(error));
                ++failures_;
            }
            listed_modules_.insert(module);
            add_module(module, std::move(fd));
            for (std::string& name : names) {
                present_files_.insert(module + '/' + name);
                add_stream(name);
            }
        }
    }

    // The module directory's descriptor, opened again if it was let go.
    int module_fd(size_t module) {
        module_uses_[module] = ++clock_;
        if (module_fds_[module].valid()) return module_fds_[module].get();
        if (open_modules_ >= module_limit_) {
            size_t oldest = module_fds_.size();
            for (size_t i = 0; i < module_fds_.size(); ++i) {
                if (module_fds_[i].valid() &&
                    (oldest == module_fds_.size() || module_uses_[i] < module_uses_[oldest])) {
                    oldest = i;
                }
            }
            if (oldest < module_fds_.size()) {
                module_fds_[oldest].reset();
                --open_modules_;
            }
        }
        module_fds_[module] = open_module(root_.get(), module_names_[module]);
        if (!module_fds_[module].valid()) return -1;
        ++open_modules_;
        return module_fds_[module].get();
    }

    // Lets the least recently read stream go once OPEN_STREAMS are open.
    void make_room() {
        if (open_ < open_limit_) return;
        stream* oldest = nullptr;
        for (stream* s : open_streams_) {
            if (!oldest || s->last_use < oldest->last_use) oldest = s;
        }
        if (oldest) suspend(*oldest);
    }

    void suspend(stream& s) {
        s.reader->suspend(s.current.offset);
        s.fresh = false;
        forget_open(s);
    }

    void forget_open(stream& s) {
        auto it = std::find(open_streams_.begin(), open_streams_.end(), &s);
        if (it != open_streams_.end()) {
            *it = open_streams_.back();
            open_streams_.pop_back();
            --open_;
        }
    }

    void note_open(stream& s) {
        open_streams_.push_back(&s);
        ++open_;
    }

    // Opens the file and finds its first selected record; false when it
    // has none (or cannot be read).
    bool start(stream& s) {
        make_room();
        const std::string& module = module_names_[s.module];
        unique_fd fd;
        if (s.in_bundle) {
            fd = copy_of(bundle_memory_);
        } else {
            int dir = module_fd(s.module);
            if (dir < 0) {
                int error = errno;
                if (scope_) return false;  // gone since follow listed it
                fprintf(stderr, "plog: %s: cannot be read: %s\n", shown_name(module).c_str(),
                        strerror(error));
                ++failures_;
                return false;
            }
            switch (open_record_file(dir, module, s.name, &fd, &s.st)) {
                case open_result::opened: break;
                case open_result::skipped:
                case open_result::gone: return false;
                case open_result::failed:
                    if (!scope_) ++failures_;
                    return false;
            }
        }
        if (!fd.valid()) {
            ++failures_;
            return false;
        }
        // Where reading starts: after the record a cursor names, when the
        // file still holds it; else at the start.
        uint64_t offset = 0;
        file_times times = times_of_file(s.name, s.st);
        auto resume_at = [&](const cursor& c) {
            offset = c.offset + c.length;
            times.first = c.time;
            times.first_source = c.source == time_source::header ? time_source::earlier_header : c.source;
        };
        auto saved = saved_.find(module + '/' + s.name);
        if (saved != saved_.end()) {
            if (file_holds_cursor(fd.get(), saved->second, s.base)) {
                resume_at(saved->second);
            } else {
                saved_.erase(saved);  // rewritten: read from its start
            }
        }
        if (has_after_ && module == after_.module && s.name == after_.file) {
            if (file_holds_cursor(fd.get(), after_, s.base)) {
                resume_at(after_);
            } else {
                s.rewritten = true;
            }
        }
        uint64_t size = static_cast<uint64_t>(s.st.st_size);
        s.reader = std::make_unique<record_reader>(std::move(fd), offset, std::min(size, s.limit),
                                                   times);
        s.reader->set_base(s.base);
        note_open(s);
        s.last_use = ++clock_;
        if (!advance(s)) {
            close_stream(s);
            return false;
        }
        return true;
    }

    // Makes the stream's current record readable again after it gave its
    // descriptor away; false when its file is gone (or no longer the same).
    bool make_fresh(stream& s) {
        s.last_use = ++clock_;
        if (s.fresh) return true;
        make_room();
        unique_fd fd;
        open_result opened;
        if (s.in_bundle) {
            fd = copy_of(bundle_memory_);
            opened = fd.valid() ? open_result::opened : open_result::failed;
        } else {
            int dir = module_fd(s.module);
            opened = dir < 0 ? open_result::gone : reopen_record_file(dir, s.name, s.st, &fd);
        }
        if (opened == open_result::failed) {
            int error = errno;
            fprintf(stderr, "plog: %s/%s: cannot be read: %s\n",
                    shown_name(module_names_[s.module]).c_str(), shown_name(s.name).c_str(),
                    strerror(error));
            ++failures_;
        }
        if (opened != open_result::opened) {
            s.reader.reset();
            return false;
        }
        s.reader->resume(std::move(fd));
        note_open(s);
        uint64_t offset = s.current.offset;
        record_entry again;
        if (s.reader->next(true, &again) != record_reader::step::record || again.offset != offset) {
            close_stream(s);  // rewritten meanwhile: what it held is gone
            return false;
        }
        s.current = again;
        s.fresh = true;
        return true;
    }

    // Moves to the file's next selected record; false at its end.
    bool advance(stream& s) {
        for (;;) {
            switch (s.reader->next(true, &s.current)) {
                case record_reader::step::record:
                    if (selected(s)) {
                        s.fresh = true;
                        return true;
                    }
                    continue;
                case record_reader::step::failed: {
                    int error = s.reader->error();
                    fprintf(stderr, "plog: %s/%s: cannot be read: %s\n",
                            shown_name(module_names_[s.module]).c_str(),
                            shown_name(s.name).c_str(), strerror(error));
                    ++failures_;
                    return false;
                }
                case record_reader::step::waiting:
                case record_reader::step::end:
                    return false;
            }
        }
    }

    bool selected(const stream& s) const {
        const record_entry& entry = s.current;
        if (!options_.in_window(entry.time, entry.latest)) return false;
        if (has_after_ && !s.rewritten &&
            !comes_after(after_, module_names_[s.module], s.name, entry.offset, entry.time)) {
            return false;
        }
        return options_.matcher->matches(entry.view.text);
    }

    void emit(stream& s) {
        record_out record{module_names_[s.module], s.name, &s.current};
        record.terminal = terminal_;
        record.frame = &options_.frame;
        cursor place;
        if (needs_cursor_) {
            const record_entry& entry = s.current;
            uint64_t hash = record_hash(entry.bytes);
            if (options_.json) {
                if (s.cursor_prefix.empty()) format_cursor_file(record.module, s.name, &s.cursor_prefix);
                cursor_text_.assign(s.cursor_prefix);
                append_cursor_place(entry.offset, entry.bytes.size(), hash, entry.time, entry.source,
                                    &cursor_text_);
                record.cursor = cursor_text_;
            }
            if (!options_.cursor_file.empty()) {
                place = cursor{module_names_[s.module], s.name, entry.offset, entry.bytes.size(),
                               hash, entry.time, entry.source};
            }
        }
        if (highlight_) {
            options_.matcher->find_spans(s.current.view.text, &spans_);
            record.highlights = &spans_;
        }
        if (!holding_) {
            write_record(out_, options_.form, record);
            if (!options_.cursor_file.empty()) note_shown(place);
            return;
        }
        if (options_.lines == 0) return;
        held_.write.consume(held_.write.size());
        write_record(held_.write, options_.form, record);
        held_.records.push_back({std::string(held_.write.pending()), std::move(place)});
        if (options_.lines > 0 && held_.records.size() > static_cast<uint64_t>(options_.lines)) {
            held_.records.pop_front();
        }
    }

    void release_held() {
        auto put = [&](const held_record& held) {
            out_.commit(put_bytes(out_.room(held.text.size()), held.text));
            if (!options_.cursor_file.empty()) note_shown(held.place);
            return out_.maybe_flush();
        };
        if (options_.reverse) {
            for (auto it = held_.records.rbegin(); it != held_.records.rend(); ++it) {
                if (!put(*it)) return;
            }
        } else {
            for (const held_record& held : held_.records) {
                if (!put(held)) return;
            }
        }
    }

    // The cursor file keeps, per file, the last record shown of it.
    void note_shown(const cursor& place) {
        std::string key = place.module + '/' + place.file;
        auto it = shown_.find(key);
        if (it == shown_.end() || it->second.offset < place.offset) shown_[key] = place;
    }

    // Writes the cursor file: the files read now at their last record
    // shown; those not shown now keep their cursor while they are still in
    // the store (or in a module not selected); gone files are dropped.
    bool save_cursors() {
        std::map<std::string, cursor> next;
        for (auto& [key, c] : saved_) {
            bool module_listed = listed_modules_.count(c.module) > 0;
            bool kept = module_listed ? present_files_.count(key) > 0
                                      : present_modules_.count(c.module) > 0;
            if (kept) next[key] = c;
        }
        for (auto& [key, c] : shown_) next[key] = c;
        std::vector<cursor> cursors;
        for (auto& [key, c] : next) cursors.push_back(c);
        std::string problem;
        if (!write_cursor_file(options_.cursor_file.c_str(), cursors, &problem)) {
            fprintf(stderr, "plog show: --cursor-file: %s\n", problem.c_str());
            return false;
        }
        return true;
    }

    // A file read to its end gives back its descriptor and buffer.
    void close_stream(stream& s) {
        if (s.reader && !s.reader->suspended()) forget_open(s);
        s.reader.reset();
        s.fresh = false;
    }

    reading_options& options_;  // a bundle's manifest completes its frame
    const show_scope* scope_;
    int bundle_status_ = 0;
    unique_fd bundle_memory_;  // a bundle's files, one after another
    output out_;
    pager pager_;
    bool pager_used_ = false;
    bool terminal_ = false;
    bool highlight_ = false;
    bool needs_cursor_ = false;
    bool holding_ = false;
    bool has_after_ = false;
    cursor after_;
    std::map<std::string, cursor> saved_;  // --cursor-file's, by module/file
    std::map<std::string, cursor> shown_;
    std::set<std::string> present_modules_, listed_modules_, present_files_;
    std::string cursor_text_;
    std::vector<match_span> spans_;
    struct {
        output write{-1};  // one record's form at a time
        std::deque<held_record> records;
    } held_;
    size_t open_limit_;
    size_t module_limit_;
    unique_fd root_;
    std::vector<std::string> module_names_;
    std::vector<unique_fd> module_fds_;
    std::vector<uint64_t> module_uses_;
    size_t open_modules_ = 0;
    std::deque<stream> streams_;  // stable addresses
    std::vector<stream*> open_streams_;
    size_t open_ = 0;
    uint64_t clock_ = 0;
    std::priority_queue<stream*, std::vector<stream*>, later_first> heap_;
    int failures_ = 0;
};

}  // namespace

int show_records(reading_options& options, const show_scope* scope) {
    return show_run(options, scope).run();
}

int command_show(const std::vector<const char*>& args) {
    reading_options options;
    int status = parse_reading_options("show", args,
                                       OPT_ROOT | OPT_MODULE | OPT_FILE | OPT_SINCE | OPT_UNTIL |
                                           OPT_GREP | OPT_JSON | OPT_LINES | OPT_REVERSE |
                                           OPT_FORMAT | OPT_PAGER | OPT_CURSOR | OPT_TIMEZONE |
                                           OPT_DEVICE,
                                       &options);
    if (status != 0) return status;
    return show_records(options, nullptr);
}

}  // namespace plog
