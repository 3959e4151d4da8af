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
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <queue>

#include "plog.h"
#include "reading_options.h"
#include "record_output.h"
#include "record_reader.h"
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
};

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
    explicit show_run(const reading_options& options)
        : options_(options),
          out_(STDOUT_FILENO),
          form_(options.json ? output_form::json : output_form::human),
          open_limit_(descriptor_budget(OPEN_STREAMS)),
          module_limit_(descriptor_budget(OPEN_MODULES)) {}

    int run() {
        root_ = open_store_root(options_.root.c_str());
        if (!root_.valid()) return 1;
        collect();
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
                write_record(out_, form_, record_out{module_names_[top->module], top->name,
                                                     &top->current});
                if (!out_.maybe_flush()) return finish();
                more = advance(*top);
            } while (more && (heap_.empty() || !later_first()(top, heap_.top())));
            if (more) {
                heap_.push(top);
            } else {
                close_stream(*top);
            }
        }
        return finish();
    }

  private:
    int finish() {
        if (!out_.flush()) {
            fprintf(stderr, "plog: standard output cannot be written: %s\n", strerror(out_.error()));
            return 1;
        }
        return failures_ ? 1 : 0;
    }

    void collect() {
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
            for (std::string& name : names) {
                if (name.compare(0, options_.file_prefix.size(), options_.file_prefix) != 0) {
                    continue;
                }
                streams_.emplace_back();
                stream& s = streams_.back();
                s.module = module_names_.size();
                s.name = std::move(name);
                s.order = streams_.size() - 1;
            }
            module_names_.push_back(module);
            module_fds_.emplace_back();
            module_uses_.push_back(0);
            if (open_modules_ < module_limit_) {
                module_fds_.back() = std::move(fd);
                ++open_modules_;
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
        int dir = module_fd(s.module);
        if (dir < 0) {
            int error = errno;
            fprintf(stderr, "plog: %s: cannot be read: %s\n", shown_name(module).c_str(),
                    strerror(error));
            ++failures_;
            return false;
        }
        unique_fd fd;
        switch (open_record_file(dir, module, s.name, &fd, &s.st)) {
            case open_result::opened: break;
            case open_result::skipped:
            case open_result::gone: return false;
            case open_result::failed: ++failures_; return false;
        }
        s.reader = std::make_unique<record_reader>(std::move(fd), 0,
                                                   static_cast<uint64_t>(s.st.st_size),
                                                   times_of_file(s.name, s.st));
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
        int dir = module_fd(s.module);
        unique_fd fd;
        open_result opened = dir < 0 ? open_result::gone : reopen_record_file(dir, s.name, s.st, &fd);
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
                    if (selected(s.current)) {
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

    bool selected(const record_entry& entry) const {
        if (!options_.in_window(entry.time, entry.latest)) return false;
        return options_.grep.empty() || entry.view.text.find(options_.grep) != std::string_view::npos;
    }

    // A file read to its end gives back its descriptor and buffer.
    void close_stream(stream& s) {
        if (s.reader && !s.reader->suspended()) forget_open(s);
        s.reader.reset();
        s.fresh = false;
    }

    const reading_options& options_;
    output out_;
    output_form form_;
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

int command_show(const std::vector<const char*>& args) {
    reading_options options;
    int status = parse_reading_options("show", args,
                                       OPT_ROOT | OPT_MODULE | OPT_FILE | OPT_SINCE | OPT_UNTIL |
                                           OPT_GREP | OPT_JSON | OPT_TIMEZONE,
                                       &options);
    if (status != 0) return status;
    return show_run(options).run();
}

}  // namespace plog
