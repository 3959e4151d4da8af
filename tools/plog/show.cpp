// plog show: every record of the selected files, in time order across
// files and modules (by file and offset where times tie).
//
// Records are merged as they are read, never gathered: each file is a
// stream in file order, and a file is opened only once the merge reaches
// the stamp in its name (no record in it is older than its name), so the
// files open at once are those whose times overlap.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <queue>

#include "plog.h"
#include "reading_options.h"
#include "record_output.h"
#include "record_reader.h"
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
};

struct open_file {
    const pending_file* file;
    std::unique_ptr<record_reader> reader;
    record_entry current;
};

struct later_first {
    bool operator()(const open_file* a, const open_file* b) const {
        if (a->current.time != b->current.time) return a->current.time > b->current.time;
        if (a->file->order != b->file->order) return a->file->order > b->file->order;
        return a->current.offset > b->current.offset;
    }
};

class show_run {
  public:
    explicit show_run(const reading_options& options) : options_(options), out_(STDOUT_FILENO) {}

    int run() {
        unique_fd root = open_store_root(options_.root.c_str());
        if (!root.valid()) return 1;
        collect(root.get());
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
                if (!out_.maybe_flush()) return finish();
                more = advance(*top);
            } while (more && stays_first(*top, heap, next_pending));
            if (more) {
                heap.push(top);
            } else {
                release(top);
            }
        }
        return finish();
    }

  private:
    using file_heap = std::priority_queue<open_file*, std::vector<open_file*>, later_first>;

    // Whether `file`, out of the heap, still holds the first record: before
    // every file in the heap and every file still to be opened.
    bool stays_first(const open_file& file, const file_heap& heap, size_t next_pending) const {
        if (!heap.empty() && later_first()(&file, heap.top())) return false;
        return next_pending == pending_.size() ||
               pending_[next_pending].lower_bound > file.current.time;
    }

    int finish() {
        out_.flush();
        return failures_ ? 1 : 0;
    }

    void collect(int root_fd) {
        for (const std::string& module : list_modules(root_fd, options_.modules)) {
            unique_fd fd = open_module_or_report(root_fd, module);
            if (!fd.valid()) {
                ++failures_;
                continue;
            }
            for (const std::string& name : list_file_names(fd.get())) {
                if (name.compare(0, options_.file_prefix.size(), options_.file_prefix) != 0) {
                    continue;
                }
                pending_file file{module_names_.size(), name, 0, EARLIEST, false, 0};
                file.stamped = read_name_stamp(name, &file.stamp);
                if (file.stamped) {
                    if (options_.has_until && file.stamp > options_.until) continue;
                    file.lower_bound = file.stamp;
                }
                file.order = pending_.size();
                pending_.push_back(std::move(file));
            }
            module_names_.push_back(module);
            module_fds_.push_back(std::move(fd));
        }
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const pending_file& a, const pending_file& b) {
                             return a.lower_bound < b.lower_bound;
                         });
    }

    open_file* open_next(const pending_file& file) {
        const std::string& module = module_names_[file.module];
        unique_fd fd;
        struct stat st;
        switch (open_record_file(module_fds_[file.module].get(), module, file.name, &fd, &st)) {
            case open_result::opened: break;
            case open_result::skipped: return nullptr;
            case open_result::failed: ++failures_; return nullptr;
        }
        local_seconds modified = to_local_seconds(st.st_mtime);
        // A file last changed before --since holds nothing after it.
        if (options_.has_since && modified < options_.since) return nullptr;
        files_.push_back(std::make_unique<open_file>());
        open_file* open = files_.back().get();
        open->file = &file;
        open->reader = std::make_unique<record_reader>(std::move(fd), 0,
                                                       static_cast<uint64_t>(st.st_size),
                                                       file.stamped ? file.stamp : modified);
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
                    if (selected(file.current)) return true;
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

    bool selected(const record_entry& entry) const {
        if (!options_.time_selected(entry.time)) return false;
        return options_.grep.empty() || entry.view.text.find(options_.grep) != std::string_view::npos;
    }

    void emit(const open_file& file) {
        record_out record{module_names_[file.file->module], file.file->name, &file.current};
        if (options_.json) {
            out_.commit(write_json(out_.room(json_bound(record)), record));
        } else {
            out_.commit(write_human(out_.room(human_bound(record)), record));
        }
    }

    // A file read to its end gives back its descriptor and buffer.
    static void release(open_file* file) { file->reader.reset(); }

    const reading_options& options_;
    output out_;
    std::vector<std::string> module_names_;
    std::vector<unique_fd> module_fds_;
    std::vector<pending_file> pending_;
    std::vector<std::unique_ptr<open_file>> files_;
    int failures_ = 0;
};

}  // namespace

int command_show(const std::vector<const char*>& args) {
    reading_options options;
    int status = parse_reading_options(
        "show", args, OPT_ROOT | OPT_MODULE | OPT_FILE | OPT_SINCE | OPT_UNTIL | OPT_GREP | OPT_JSON,
        &options);
    if (status != 0) return status;
    return show_run(options).run();
}

}  // namespace plog
