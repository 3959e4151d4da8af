// plog show: every record of the selected files, in time order across
// files and modules (by file and offset where times tie).
//
// Records are merged as they are read, never gathered: each file is a
// stream in file order, and a file is opened only once the merge reaches
// the stamp in its name (no record in it is older than its name), so the
// files open at once are those whose times overlap. Only -n and -r hold
// records back: -n the last N printed forms, -r all of them (or the N).
//
// A store is a directory, or an export bundle (bundle_reader.h) whose
// files are held in memory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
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

constexpr local_seconds EARLIEST = INT64_MIN;

struct pending_file {
    size_t module;  // index into the module list
    std::string name;
    size_t order;   // position in (module, name) order
    local_seconds lower_bound;
    bool stamped;
    local_seconds stamp;
    unique_fd fd;    // a bundle's file, open already
    struct stat st;  // its size and time, for a bundle's file
    uint64_t limit = UINT64_MAX;  // read no further (follow's start)
};

struct open_file {
    const pending_file* file;
    std::unique_ptr<record_reader> reader;
    record_entry current;
    const cursor* resume = nullptr;  // --cursor-file's cursor of this file
    bool rewritten = false;          // the cursor's file, rewritten since
};

struct later_first {
    bool operator()(const open_file* a, const open_file* b) const {
        if (a->current.time != b->current.time) return a->current.time > b->current.time;
        if (a->file->order != b->file->order) return a->file->order > b->file->order;
        return a->current.offset > b->current.offset;
    }
};

// A record printed but held back (-n, -r), with what its cursor needs.
struct held_record {
    std::string text;
    size_t order;
    cursor place;
};

class show_run {
  public:
    show_run(const reading_options& options, const show_scope* scope)
        : options_(options), scope_(scope), out_(STDOUT_FILENO) {}

    int run() {
        if (!read_cursors()) return 2;
        if (is_bundle_path(options_.root.c_str()) && !scope_) {
            if (!collect_bundle()) return 1;
        } else {
            // No store yet where the library writes: nothing to show.
            if (!options_.root_given && !scope_ && access(options_.root.c_str(), F_OK) != 0 &&
                errno == ENOENT) {
                return 0;
            }
            unique_fd root = open_store_root(options_.root.c_str());
            if (!root.valid()) return 1;
            collect(root.get());
        }
        terminal_ = isatty(STDOUT_FILENO) && !scope_;
        highlight_ = terminal_ && !options_.matcher->empty() &&
                     (options_.form == output_form::short_form || options_.form == output_form::cat);
        needs_cursor_ = options_.json || !options_.cursor_file.empty();
        holding_ = options_.lines >= 0 || options_.reverse;
        if (options_.pager && !scope_) pager_.start();
        merge();
        if (holding_) release_held();
        out_.flush();
        pager_.finish();
        if (!options_.cursor_file.empty() && !out_.failed() && !save_cursors()) return 1;
        return failures_ ? 1 : 0;
    }

  private:
    using file_heap = std::priority_queue<open_file*, std::vector<open_file*>, later_first>;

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

    void merge() {
        file_heap heap;
        size_t next_pending = 0;
        while (true) {
            // Open every file that may hold a record as early as the next one.
            while (next_pending < pending_.size() &&
                   (heap.empty() || pending_[next_pending].lower_bound <= heap.top()->current.time)) {
                open_file* file = open_next(pending_[next_pending++]);
                if (file) heap.push(file);
            }
            if (heap.empty()) break;
            open_file* top = heap.top();
            heap.pop();
            // A file's records often come in runs: while its next record is
            // still the first of all, it is taken without the heap.
            bool more;
            do {
                emit(*top);
                if (!out_.maybe_flush()) return;
                more = advance(*top);
            } while (more && stays_first(*top, heap, next_pending));
            if (more) {
                heap.push(top);
            } else {
                release(top);
            }
        }
    }

    // Whether `file`, out of the heap, still holds the first record: before
    // every file in the heap and every file still to be opened.
    bool stays_first(const open_file& file, const file_heap& heap, size_t next_pending) const {
        if (!heap.empty() && later_first()(&file, heap.top())) return false;
        return next_pending == pending_.size() ||
               pending_[next_pending].lower_bound > file.current.time;
    }

    void add_pending(size_t module, const std::string& name) {
        if (name.compare(0, options_.file_prefix.size(), options_.file_prefix) != 0) return;
        pending_file file{module, name, 0, EARLIEST, false, 0, unique_fd(), {}, UINT64_MAX};
        file.stamped = read_name_stamp(name, &file.stamp);
        if (file.stamped) {
            if (options_.has_until && file.stamp > options_.until) return;
            file.lower_bound = file.stamp;
        }
        file.order = pending_.size();
        pending_.push_back(std::move(file));
    }

    void sort_pending() {
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const pending_file& a, const pending_file& b) {
                             return a.lower_bound < b.lower_bound;
                         });
    }

    void collect(int root_fd) {
        if (scope_) {
            // follow's backlog: the files it tracks, up to where it starts.
            for (const show_scope::file& f : scope_->files) {
                if (module_names_.empty() || module_names_.back() != f.module) {
                    module_names_.push_back(f.module);
                    module_fds_.push_back(open_module(root_fd, f.module));
                }
                add_pending(module_names_.size() - 1, f.name);
                if (!pending_.empty() && pending_.back().name == f.name &&
                    pending_.back().module == module_names_.size() - 1) {
                    pending_.back().limit = f.start;
                }
            }
            sort_pending();
            return;
        }
        for (const std::string& module : list_modules(root_fd, {})) present_modules_.insert(module);
        for (const std::string& module : list_modules(root_fd, options_.modules)) {
            unique_fd fd = open_module_or_report(root_fd, module);
            if (!fd.valid()) {
                ++failures_;
                continue;
            }
            for (const std::string& name : list_file_names(fd.get())) {
                present_files_.insert(module + '/' + name);
                add_pending(module_names_.size(), name);
            }
            listed_modules_.insert(module);
            module_names_.push_back(module);
            module_fds_.push_back(std::move(fd));
        }
        sort_pending();
    }

    bool collect_bundle() {
        std::vector<bundle_file> files;
        std::string manifest;
        if (!load_bundle(options_.root.c_str(), &files, &manifest)) return false;
        for (bundle_file& f : files) {
            present_modules_.insert(f.module);
            present_files_.insert(f.module + '/' + f.name);
            if (!options_.modules.empty() &&
                std::find(options_.modules.begin(), options_.modules.end(), f.module) ==
                    options_.modules.end()) {
                continue;
            }
            if (module_names_.empty() || module_names_.back() != f.module) {
                module_names_.push_back(f.module);
                module_fds_.emplace_back();
                listed_modules_.insert(f.module);
            }
            size_t before = pending_.size();
            add_pending(module_names_.size() - 1, f.name);
            if (pending_.size() > before) {
                pending_file& p = pending_.back();
                p.st = {};
                p.st.st_size = static_cast<off_t>(f.size);
                p.st.st_mtime = f.modified;
                p.fd = std::move(f.fd);
            }
        }
        sort_pending();
        return true;
    }

    open_file* open_next(pending_file& file) {
        const std::string& module = module_names_[file.module];
        unique_fd fd;
        struct stat st;
        if (file.fd.valid()) {
            fd = std::move(file.fd);
            st = file.st;
        } else {
            if (!module_fds_[file.module].valid()) return nullptr;
            switch (open_record_file(module_fds_[file.module].get(), module, file.name, &fd, &st,
                                     scope_ != nullptr)) {
                case open_result::opened: break;
                case open_result::skipped: return nullptr;
                case open_result::failed:
                    if (!scope_) ++failures_;
                    return nullptr;
            }
        }
        local_seconds modified = to_local_seconds(st.st_mtime);
        // A file last changed before --since holds nothing after it.
        if (options_.has_since && modified < options_.since) return nullptr;
        files_.push_back(std::make_unique<open_file>());
        open_file* open = files_.back().get();
        open->file = &file;
        uint64_t start = 0;
        local_seconds first = file.stamped ? file.stamp : modified;
        auto saved = saved_.find(module + '/' + file.name);
        if (saved != saved_.end()) {
            if (file_holds_cursor(fd.get(), saved->second)) {
                start = saved->second.offset + saved->second.length;
                first = saved->second.time;
                open->resume = &saved->second;
            } else {
                saved_.erase(saved);  // rewritten: read from its start
            }
        }
        if (has_after_ && module == after_.module && file.name == after_.file) {
            if (file_holds_cursor(fd.get(), after_)) {
                start = after_.offset + after_.length;
                first = after_.time;
            } else {
                open->rewritten = true;
            }
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        open->reader = std::make_unique<record_reader>(std::move(fd), start,
                                                       std::min(size, file.limit), first);
        if (!advance(*open)) {
            release(open);
            return nullptr;
        }
        return open;
    }

    // Moves to the file's next selected record; false at its end.
    bool advance(open_file& file) {
        for (;;) {
            switch (file.reader->next(true, &file.current)) {
                case record_reader::step::record:
                    if (selected(file)) return true;
                    continue;
                case record_reader::step::failed: {
                    int error = file.reader->error();
                    fprintf(stderr, "plog: %s/%s: cannot be read: %s\n",
                            module_names_[file.file->module].c_str(), file.file->name.c_str(),
                            strerror(error));
                    ++failures_;
                    return false;
                }
                case record_reader::step::waiting:
                case record_reader::step::end:
                    return false;
            }
        }
    }

    bool selected(const open_file& file) const {
        const record_entry& entry = file.current;
        if (!options_.time_selected(entry.time)) return false;
        if (has_after_ && !file.rewritten &&
            !comes_after(after_, module_names_[file.file->module], file.file->name, entry.offset,
                         entry.time)) {
            return false;
        }
        return options_.matcher->matches(entry.view.text);
    }

    cursor place_of(const open_file& file) const {
        cursor c;
        c.module = module_names_[file.file->module];
        c.file = file.file->name;
        c.offset = file.current.offset;
        c.length = file.current.bytes.size();
        c.hash = record_hash(file.current.bytes);
        c.time = file.current.time;
        return c;
    }

    void emit(const open_file& file) {
        record_out record{module_names_[file.file->module], file.file->name, &file.current};
        record.terminal = terminal_;
        cursor place;
        if (needs_cursor_) {
            place = place_of(file);
            if (options_.json) {
                format_cursor(place, &cursor_text_);
                record.cursor = cursor_text_;
            }
        }
        if (highlight_) {
            options_.matcher->find_spans(file.current.view.text, &spans_);
            record.highlights = &spans_;
        }
        const form_writer& writer = writer_for(options_.form);
        if (!holding_) {
            out_.commit(writer.write(out_.room(writer.bound(record)), record));
            if (!options_.cursor_file.empty()) note_shown(place);
            return;
        }
        if (options_.lines == 0) return;
        held_record held{std::string(), file.file->order, std::move(place)};
        append_record(held.text, options_.form, record);
        held_.push_back(std::move(held));
        if (options_.lines > 0 && held_.size() > static_cast<uint64_t>(options_.lines)) {
            held_.pop_front();
        }
    }

    void release_held() {
        auto put = [&](const held_record& held) {
            char* at = out_.room(held.text.size());
            out_.commit(put_bytes(at, held.text));
            if (!options_.cursor_file.empty()) note_shown(held.place);
            return out_.maybe_flush();
        };
        if (options_.reverse) {
            for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
                if (!put(*it)) return;
            }
        } else {
            for (const held_record& held : held_) {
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
    static void release(open_file* file) { file->reader.reset(); }

    const reading_options& options_;
    const show_scope* scope_;
    output out_;
    pager pager_;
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
    std::deque<held_record> held_;
    std::vector<std::string> module_names_;
    std::vector<unique_fd> module_fds_;
    std::vector<pending_file> pending_;
    std::vector<std::unique_ptr<open_file>> files_;
    int failures_ = 0;
};

}  // namespace

int show_records(const reading_options& options, const show_scope* scope) {
    return show_run(options, scope).run();
}

int command_show(const std::vector<const char*>& args) {
    reading_options options;
    int status = parse_reading_options("show", args,
                                       OPT_ROOT | OPT_MODULE | OPT_FILE | OPT_SINCE | OPT_UNTIL |
                                           OPT_GREP | OPT_JSON | OPT_LINES | OPT_REVERSE |
                                           OPT_FORMAT | OPT_PAGER | OPT_CURSOR,
                                       &options);
    if (status != 0) return status;
    return show_records(options, nullptr);
}

}  // namespace plog
