// plog follow: records as they land, across the whole store. The store
// watcher (store_watcher.h) turns inotify events into files that hold
// unread records; this loop reads them into the output while it has room
// and writes the output as standard output takes it.
//
// Events are handled as they come even while the output does not drain (a
// reader that stalls): files are opened at once, and their records are read
// only as far as the output buffer has room, so memory stays bounded while
// the data waits in the files themselves.
//
// Files already there at the start are read from their size at that time:
// only records that land from now on are printed, unless -n asks for the
// last N stored ones first (show's merge over those files, each up to that
// size, so the two meet without a gap or a repeat). A record without a
// header is given the time it was seen to land. Records are selected as
// show selects them (--file, --since, --grep).
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "reader/bundle_reader.h"
#include "reader/cursor.h"
#include "commands/commands.h"
#include "reader/reading_options.h"
#include "output/record_output.h"
#include "reader/record_reader.h"
#include "reader/show_run.h"
#include "reader/store_reader.h"
#include "reader/store_watcher.h"

namespace plog {
namespace {

// Output buffered beyond this waits: records are read on once it drained.
constexpr size_t OUTPUT_ROOM = 256u << 10;

// The stored records printed first when -n does not say.
constexpr int64_t FIRST_LINES = 10;

// Descriptors given to reading those: the root, a module, a few files.
constexpr size_t BACKLOG_DESCRIPTORS = 8;

class follow_run {
  public:
    explicit follow_run(reading_options& options)
        : options_(options), watcher_(options.root, options.modules, options.file_prefixes, options.quiet) {}

    int run() {
        if (!set_up()) return 1;
        if (!watcher_.start()) return 1;
        terminal_ = isatty(STDOUT_FILENO);
        colour_ = colour_wanted(terminal_);
        // The last 10 first, as journalctl -f prints them (-n 0: none).
        if (options_.lines < 0) options_.lines = FIRST_LINES;
        if (options_.lines > 0) {
            // The first records are read beside the watcher, which may hold
            // every descriptor there is.
            watcher_.give_back_descriptors(BACKLOG_DESCRIPTORS);
            int status = show_records(options_, &backlog_scope());
            if (status != 0) return status;
        }
        for (;;) {
            watcher_.read_landed([this](watched_file& file) { return read_file(file); },
                                 [this] { return has_room(); });
            short out_events = out_.size() > 0 ? POLLOUT : 0;
            struct pollfd fds[3] = {{watcher_.fd(), POLLIN, 0},
                                    {signals_.get(), POLLIN, 0},
                                    {STDOUT_FILENO, out_events, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                perror("plog: poll");
                return 1;
            }
            // SIGINT or SIGTERM; the status says whether all was followed.
            if (fds[1].revents) return watcher_.unfollowed() ? 1 : 0;
            if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) return 0;  // the reader went away
            if ((fds[2].revents & POLLOUT) && !write_out()) return output_error_ ? 1 : 0;
            if (fds[0].revents & POLLIN) watcher_.handle_events();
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
        if (!signals_.valid()) {
            perror("plog: follow cannot start");
            return false;
        }
        return true;
    }

    bool has_room() const { return out_.size() < OUTPUT_ROOM; }

    // Every file held now, up to where following starts.
    const show_scope& backlog_scope() {
        scope_.files.clear();
        watcher_.visit_files([this](const watched_file& file) {
            scope_.files.push_back({file.module, file.name, file.reader->position()});
        });
        std::sort(scope_.files.begin(), scope_.files.end(),
                  [](const show_scope::file& a, const show_scope::file& b) {
                      return a.module != b.module ? a.module < b.module : a.name < b.name;
                  });
        return scope_;
    }

    // Buffers the records that landed in the file, while the output has
    // room; true once the file is read up to its end.
    bool read_file(watched_file& file) {
        record_entry entry;
        while (has_room()) {
            if (file.reader->next(file.final, &entry) != record_reader::step::record) return true;
            if (!entry.view.has_header) {
                entry.time = entry.latest = to_local_seconds(time(nullptr));
                entry.source = time_source::arrival;
            }
            if (!record_selected(options_, entry)) continue;
            record_out record{file.module, file.name, &entry};
            record.terminal = terminal_;
            record.frame = &options_.frame;
            if (!options_.output_fields.empty()) record.fields = &options_.output_fields;
            if (options_.json) {
                cursor place{file.module, file.name, entry.offset, entry.bytes.size(),
                             record_hash(entry.bytes), entry.time, entry.source, file_identity{}};
                format_cursor(place, &cursor_text_);
                record.cursor = cursor_text_;
            }
            if (colour_ && !options_.matcher->empty()) {
                options_.matcher->find_spans(entry.view.text, &spans_);
                record.highlights = &spans_;
            }
            write_record(out_, options_.form, record);
        }
        return false;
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

    reading_options& options_;
    store_watcher watcher_;
    unique_fd signals_;
    output out_{-1};  // records for standard output, written by write_out()
    bool terminal_ = false;
    bool colour_ = false;
    show_scope scope_;
    std::string cursor_text_;
    std::vector<match_span> spans_;
    bool output_error_ = false;
};

}  // namespace

int read_follow(reading_options& options) {
    if (options.root_given && is_bundle_path(options.root.c_str())) {
        return usage("follow", options.root + " is a file: follow watches a store directory "
                                              "(plog show --root reads a bundle)");
    }
    return follow_run(options).run();
}

}  // namespace plog
