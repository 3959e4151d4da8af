// plog show: the records the reader core (store_reader.h) hands out, in
// time order, through one output form. Only -n and -r hold records back:
// -n the last N, -r all of them (or the N).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "pager.h"
#include "commands.h"
#include "reading_options.h"
#include "record_output.h"
#include "show_run.h"
#include "store_reader.h"

namespace plog {
namespace {

// -e without -n: journalctl's count.
constexpr int64_t PAGER_END_LINES = 1000;

// A record held back (-n, -r): its bytes, and where it came from. It is
// formatted only if it is printed, once -n's last N are known.
struct held_record {
    std::string bytes;
    record_entry entry;  // its views into `bytes`
    std::string_view module, file;
    const file_identity* identity;
};

// Copies the record so that it outlives the reader's buffer.
void hold(const store_record& record, held_record* held) {
    const record_entry& entry = *record.entry;
    held->bytes.assign(entry.bytes.data(), entry.bytes.size());
    held->entry = entry;
    const char* from = entry.bytes.data();
    auto moved = [&](std::string_view part) {
        if (part.empty()) return std::string_view();
        return std::string_view(held->bytes.data() + (part.data() - from), part.size());
    };
    record_view& view = held->entry.view;
    view.time = moved(view.time);
    view.version = moved(view.version);
    view.text = moved(view.text);
    held->entry.bytes = held->bytes;
    held->module = record.module;
    held->file = record.file;
    held->identity = record.identity;
}

cursor place_of(const held_record& held) {
    const record_entry& entry = held.entry;
    return cursor{std::string(held.module), std::string(held.file), entry.offset, entry.bytes.size(),
                  record_hash(entry.bytes), entry.time, entry.source, *held.identity};
}

class show_run {
  public:
    show_run(reading_options& options, const show_scope* scope)
        : options_(options), scope_(scope), reader_(options, scope), out_(STDOUT_FILENO) {}

    int run() {
        int status = reader_.open();
        if (status != 0) return status;
        terminal_ = isatty(STDOUT_FILENO) && !scope_;
        highlight_ = colour_wanted(terminal_) && !scope_ && !options_.matcher->empty() &&
                     (options_.form == output_form::short_form || options_.form == output_form::cat);
        saving_ = !options_.cursor_file.empty();
        // -e: the end, and the last 1000 records unless -n says.
        if (options_.pager_end && options_.lines < 0) options_.lines = PAGER_END_LINES;
        holding_ = options_.lines >= 0 || options_.reverse;
        if (options_.pager && !scope_) {
            pager_.start(options_.pager_end);
            pager_used_ = pager_.running();
        }
        store_record record;
        while (reader_.next(&record)) {
            emit(record);
            if (!out_.maybe_flush()) return finish();
        }
        if (holding_) release_held();
        // An empty answer on a terminal says so, as journalctl does.
        if (terminal_ && !printed_ && options_.lines != 0) out_.commit(put_bytes(out_.room(32), "-- No entries --\n"));
        return finish();
    }

  private:
    int finish() {
        bool written = out_.flush();
        pager_.finish();
        int status = reader_.finish();
        if (!written) {
            // A pager the user quit early is no failure.
            if (pager_used_ && out_.error() == EPIPE) return status;
            fprintf(stderr, "plog: standard output cannot be written: %s\n", strerror(out_.error()));
            return 1;
        }
        return status;
    }

    void emit(const store_record& record) {
        printed_ = true;
        if (!holding_) {
            write_out(record.module, record.file, *record.entry, nullptr);
            if (saving_) reader_.shown();
            return;
        }
        if (options_.lines == 0) return;
        // -r of everything keeps each record's place only, and reads it
        // again when its turn comes.
        if (options_.lines < 0) {
            keys_.push_back(reader_.key());
            return;
        }
        // -n N keeps a ring of the last N, their buffers used again.
        if (options_.lines > 0 && held_.size() == static_cast<uint64_t>(options_.lines)) {
            held_.push_back(std::move(held_.front()));
            held_.pop_front();
        } else {
            held_.emplace_back();
        }
        hold(record, &held_.back());
    }

    // One record through the output form; `held` gives its cursor when it
    // was held back (else the reader's current record's).
    void write_out(std::string_view module, std::string_view file, const record_entry& entry,
                   const held_record* held, const file_identity* again = nullptr) {
        record_out out{module, file, &entry};
        out.terminal = terminal_;
        out.frame = &options_.frame;
        if (options_.json) {
            if (held) {
                format_cursor(place_of(*held), &cursor_text_);
                out.cursor = cursor_text_;
            } else if (again) {
                format_cursor(cursor{std::string(module), std::string(file), entry.offset,
                                     entry.bytes.size(), record_hash(entry.bytes), entry.time,
                                     entry.source, *again},
                              &cursor_text_);
                out.cursor = cursor_text_;
            } else {
                out.cursor = reader_.cursor_text();
            }
        }
        if (highlight_) {
            options_.matcher->find_spans(entry.view.text, &spans_);
            out.highlights = &spans_;
        }
        write_record(out_, options_.form, out);
    }

    void release_held() {
        if (!keys_.empty()) return release_keys();
        auto put = [&](const held_record& held) {
            write_out(held.module, held.file, held.entry, &held);
            if (saving_) reader_.shown(place_of(held));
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

    // -r: newest first, each record read again from its file.
    void release_keys() {
        held_record again;
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
            store_record record;
            if (!reader_.read_again(*it, &record)) continue;  // gone meanwhile
            write_out(record.module, record.file, *record.entry, nullptr, record.identity);
            if (saving_) {
                hold(record, &again);
                reader_.shown(place_of(again));
            }
            if (!out_.maybe_flush()) return;
        }
    }

    reading_options& options_;
    const show_scope* scope_;
    store_reader reader_;
    output out_;
    pager pager_;
    bool pager_used_ = false;
    bool terminal_ = false;
    bool highlight_ = false;
    bool saving_ = false;
    bool holding_ = false;
    bool printed_ = false;
    std::vector<match_span> spans_;
    std::string cursor_text_;
    std::deque<held_record> held_;
    std::vector<record_key> keys_;
};

}  // namespace

int show_records(reading_options& options, const show_scope* scope) {
    return show_run(options, scope).run();
}

int read_show(reading_options& options) {
    // show -f is follow, with what follow accepts.
    if (options.follow) {
        if (options.has_until) return usage("show", "--until has no place with -f: follow has no end");
        if (options.reverse) return usage("show", "-r has no place with -f: follow prints oldest first");
        if (!options.after_cursor.empty() || !options.cursor_file.empty()) {
            return usage("show", "the cursors have no place with -f: follow starts at the end");
        }
        return read_follow(options);
    }
    return show_records(options, nullptr);
}

}  // namespace plog
