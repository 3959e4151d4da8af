// plog show: the records the reader core (store_reader.h) hands out, in
// time order, through one output form. Only -n and -r hold records back:
// -n the last N, -r all of them (or the N).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "pager.h"
#include "plog.h"
#include "reading_options.h"
#include "record_output.h"
#include "show_run.h"
#include "store_reader.h"

namespace plog {
namespace {

// A record printed but held back (-n, -r), with what its cursor needs.
struct held_record {
    std::string text;
    cursor place;
};

class show_run {
  public:
    show_run(reading_options& options, const show_scope* scope)
        : options_(options), scope_(scope), reader_(options, scope), out_(STDOUT_FILENO) {}

    int run() {
        int status = reader_.open();
        if (status != 0) return status;
        terminal_ = isatty(STDOUT_FILENO) && !scope_;
        highlight_ = terminal_ && !options_.matcher->empty() &&
                     (options_.form == output_form::short_form || options_.form == output_form::cat);
        saving_ = !options_.cursor_file.empty();
        holding_ = options_.lines >= 0 || options_.reverse;
        if (options_.pager && !scope_) {
            pager_.start();
            pager_used_ = pager_.running();
        }
        store_record record;
        while (reader_.next(&record)) {
            emit(record);
            if (!out_.maybe_flush()) return finish();
        }
        if (holding_) release_held();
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
        record_out out{record.module, record.file, record.entry};
        out.terminal = terminal_;
        out.frame = &options_.frame;
        if (options_.json) out.cursor = reader_.cursor_text();
        if (highlight_) {
            options_.matcher->find_spans(record.entry->view.text, &spans_);
            out.highlights = &spans_;
        }
        if (!holding_) {
            write_record(out_, options_.form, out);
            if (saving_) reader_.shown();
            return;
        }
        if (options_.lines == 0) return;
        held_.write.consume(held_.write.size());
        write_record(held_.write, options_.form, out);
        held_.records.push_back({std::string(held_.write.pending()), saving_ ? reader_.place() : cursor{}});
        if (options_.lines > 0 && held_.records.size() > static_cast<uint64_t>(options_.lines)) {
            held_.records.pop_front();
        }
    }

    void release_held() {
        auto put = [&](const held_record& held) {
            out_.commit(put_bytes(out_.room(held.text.size()), held.text));
            if (saving_) reader_.shown(held.place);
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
    std::vector<match_span> spans_;
    struct {
        output write{-1};  // one record's form at a time
        std::deque<held_record> records;
    } held_;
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
