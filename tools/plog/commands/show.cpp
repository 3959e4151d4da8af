// plog show: the records the reader core (store_reader.h) hands out, in
// time order, through one output form. Only -n and -r hold records back:
// -n the last N, -r all of them (or the N).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <vector>

#include "output/pager.h"
#include "commands/commands.h"
#include "reader/reading_options.h"
#include "output/record_output.h"
#include "reader/show_run.h"
#include "reader/store_reader.h"

namespace plog {
namespace {

// -e without -n: journalctl's count.
constexpr int64_t PAGER_END_LINES = 1000;

// -n that found too few records from its cut reads this many times as
// many again.
constexpr uint64_t WIDER_READING = 16;

// The place of a record read again (-n, -r), for its cursor.
cursor place_of(const store_record& record) {
    const record_entry& entry = *record.entry;
    cursor c{std::string(record.module), std::string(record.file), entry.offset, entry.bytes.size(),
             record_hash(entry.bytes), entry.time, entry.source, *record.identity};
    c.cut = entry.view.cut;
    return c;
}

// The places show -r keeps of all the records, given back newest first:
// the newest SPOOL_BLOCK in memory, older ones written out a block at a
// time to an unnamed temporary file (48 bytes a record there), so that
// memory stays the same however many records there are. Where no
// temporary file can be made they all stay in memory.
class key_spool {
  public:
    static constexpr size_t SPOOL_BLOCK = 32768;

    key_spool() = default;
    ~key_spool() {
        if (file_) fclose(file_);
    }
    key_spool(const key_spool&) = delete;
    key_spool& operator=(const key_spool&) = delete;

    void push(const record_key& key) {
        keys_.push_back(key);
        if (keys_.size() >= SPOOL_BLOCK && !spill_failed_) spill();
    }

    bool empty() const { return keys_.empty() && blocks_ == 0; }

    // Calls `put(key)` newest first while it returns true; false when a
    // block could not be read back (said on standard error).
    template <typename Put>
    bool newest_first(Put put) {
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
            if (!put(*it)) return true;
        }
        std::vector<record_key> block(SPOOL_BLOCK);
        for (size_t b = blocks_; b-- > 0;) {
            if (fseeko(file_, static_cast<off_t>(b * sizeof(record_key) * SPOOL_BLOCK), SEEK_SET) != 0 ||
                fread(block.data(), sizeof(record_key), SPOOL_BLOCK, file_) != SPOOL_BLOCK) {
                fprintf(stderr, "plog: the temporary file of -r cannot be read back: %s\n", strerror(errno));
                return false;
            }
            for (auto it = block.rbegin(); it != block.rend(); ++it) {
                if (!put(*it)) return true;
            }
        }
        return true;
    }

  private:
    void spill() {
        if (!file_) file_ = tmpfile();
        if (!file_ || fwrite(keys_.data(), sizeof(record_key), keys_.size(), file_) != keys_.size()) {
            spill_failed_ = true;  // kept in memory from here on
            return;
        }
        ++blocks_;
        keys_.clear();
    }

    std::vector<record_key> keys_;
    FILE* file_ = nullptr;
    size_t blocks_ = 0;
    bool spill_failed_ = false;
};

class show_run {
  public:
    show_run(reading_options& options, const show_scope* scope)
        : options_(options), scope_(scope), out_(STDOUT_FILENO) {}

    int run() {
        // -e: the end, and the last 1000 records unless -n says.
        if (options_.pager_end && options_.lines < 0) options_.lines = PAGER_END_LINES;
        int status = open_reader(options_.lines > 0 ? static_cast<uint64_t>(options_.lines) : 0);
        if (status != 0) return status;
        terminal_ = isatty(STDOUT_FILENO) && !scope_;
        highlight_ = colour_wanted(terminal_) && !scope_ && !options_.matcher->empty() &&
                     (is_short_form(options_.form) || options_.form == output_form::cat);
        saving_ = !options_.cursor_file.empty();
        holding_ = options_.lines >= 0 || options_.reverse;
        if (options_.pager && !scope_) {
            pager_.start(options_.pager_end);
            pager_used_ = pager_.running();
        }
        store_record record;
        for (uint64_t wanted = static_cast<uint64_t>(options_.lines);;) {
            while (reader_->next(&record)) {
                if (!decided_) decide_direct();
                emit(record);
                if (!out_.maybe_flush()) return finish();
            }
            if (!needs_wider_reading()) break;
            reader_->finish(false);
            keys_.clear();
            printed_ = false;
            decided_ = false;
            wanted *= WIDER_READING;
            status = open_reader(wanted);
            if (status != 0) return status;
        }
        if (holding_) release_held();
        // An empty answer on a terminal says so, as journalctl does.
        if (terminal_ && !printed_ && options_.lines != 0) out_.commit(put_bytes(out_.room(32), "-- No entries --\n"));
        // --grep that matches nothing fails, as journalctl's does.
        if (!printed_ && !scope_ && !options_.matcher->empty()) failed_ = true;
        return finish();
    }

  private:
    // -n: fewer selected records from the cut on than wanted, as --grep or
    // a changed file can leave: the reading goes further back.
    bool needs_wider_reading() const {
        return holding_ && options_.lines > 0 && keys_.size() < static_cast<uint64_t>(options_.lines) &&
               reader_->cut_made();
    }

    // A reader over the store, for the newest `newest` records (0: all).
    int open_reader(uint64_t newest) {
        reader_ = std::make_unique<store_reader>(options_, scope_);
        if (newest > 0) reader_->want_newest(newest);
        return reader_->open();
    }

    int finish() {
        bool written = out_.flush();
        pager_.finish();
        // The cursors move on only past records that went out: a collector
        // whose output fills its disk reads the rest again next time.
        int status = reader_->finish(written);
        if (failed_) status = 1;
        if (!written) {
            // A pager the user quit early is no failure.
            if (pager_used_ && out_.error() == EPIPE) return status;
            fprintf(stderr, "plog: standard output cannot be written: %s\n", strerror(out_.error()));
            return 1;
        }
        return status;
    }

    // -n N where the index tells how many records come: the first of them
    // are passed over and the last N written as they come, not kept and
    // read again (-r still keeps them, to turn them round).
    void decide_direct() {
        decided_ = true;
        uint64_t count = 0;
        uint64_t lines = static_cast<uint64_t>(options_.lines);
        if (!holding_ || options_.lines <= 0 || options_.reverse || !reader_->exact_count(&count)) return;
        if (count < lines && reader_->cut_made()) return;  // too few: read further back
        holding_ = false;
        passing_ = count > lines ? count - lines : 0;
    }

    void emit(const store_record& record) {
        printed_ = true;
        if (passing_ > 0) {
            --passing_;
            return;
        }
        if (!holding_) {
            write_out(record, false);
            if (saving_) reader_->shown();
            return;
        }
        if (options_.lines == 0) return;
        // -n and -r keep each record's place only (the last N for -n N),
        // and read the records again when their turn comes: only the
        // records printed are copied and formatted.
        if (options_.lines < 0) return spool_.push(reader_->key());
        if (keys_.size() == static_cast<uint64_t>(options_.lines)) keys_.pop_front();
        keys_.push_back(reader_->key());
    }

    // One record through the output form; one read `again` (-n, -r)
    // makes its own cursor, else it is the reader's current record's.
    void write_out(const store_record& record, bool again) {
        const record_entry& entry = *record.entry;
        record_out out{record.module, record.file, &entry};
        out.terminal = terminal_;
        out.frame = &options_.frame;
        if (!options_.output_fields.empty()) out.fields = &options_.output_fields;
        if (options_.json) {
            if (again) {
                format_cursor(place_of(record), &cursor_text_);
                out.cursor = cursor_text_;
            } else {
                out.cursor = reader_->cursor_text();
            }
        }
        if (highlight_) {
            options_.matcher->find_spans(entry.view.text, &spans_);
            out.highlights = &spans_;
        }
        write_record(out_, options_.form, out);
    }

    // The records kept, oldest first (newest first under -r), each read
    // again from its file.
    void release_held() {
        auto put = [&](const record_key& key) {
            store_record record;
            if (!reader_->read_again(key, &record)) return true;  // gone meanwhile
            write_out(record, true);
            if (saving_) reader_->shown(place_of(record));
            return out_.maybe_flush();
        };
        if (options_.lines < 0) {
            if (!spool_.newest_first(put)) failed_ = true;
            return;
        }
        if (options_.reverse) {
            for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
                if (!put(*it)) return;
            }
        } else {
            for (const record_key& key : keys_) {
                if (!put(key)) return;
            }
        }
    }

    reading_options& options_;
    const show_scope* scope_;
    std::unique_ptr<store_reader> reader_;
    output out_;
    pager pager_;
    bool pager_used_ = false;
    bool terminal_ = false;
    bool highlight_ = false;
    bool saving_ = false;
    bool holding_ = false;
    bool printed_ = false;
    bool decided_ = false;
    uint64_t passing_ = 0;  // records still to pass over before -n's last N
    std::vector<match_span> spans_;
    std::string cursor_text_;
    std::deque<record_key> keys_;  // -n N: the last N
    key_spool spool_;              // -r of all
    bool failed_ = false;
};

}  // namespace

int show_records(reading_options& options, const show_scope* scope) {
    return show_run(options, scope).run();
}

int read_show(reading_options& options) {
    if (options.disk_usage) return print_disk_usage(options);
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
