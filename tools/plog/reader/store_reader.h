// The reader core under plog's reading commands (show, follow's first
// records, and commands built on them): it walks the store once
// (store_walk.h), merges the records of the selected files in time order
// (by module, file and offset where times tie), applies the selection
// (--since/--until, --grep, --after-cursor) by one rule, resumes from a
// cursor file and saves it, and keeps descriptors and buffers within
// budgets. A command adds only its output:
//
//   store_reader reader(options);
//   if (int status = reader.open()) return status;
//   store_record record;
//   while (reader.next(&record)) {
//       ... print record.module, record.file, *record.entry ...
//       reader.shown();                  // with --cursor-file
//   }
//   return reader.finish();              // saves the cursors; the exit status
//
// Records are merged as they are read, never gathered: each file is a
// stream in file order, and the merge holds each stream's next record by
// its key only. Names and modification times say nothing certain about the
// times inside a file (a clock set back makes a file named in the future
// hold older records than its neighbours), so every file takes part from
// its first selected record on.
//
// Descriptors and buffers go only to the streams read most recently, at
// most OPEN_STREAMS of them: a stream whose turn comes while it holds none
// opens its file again by name (the same file, or it is gone) and reads on
// from its record's offset; a stream gives its buffer back when it waits.
// A file the quota passes delete meanwhile is passed over quietly.
//
// For -n (want_newest()), the store's index (indexed_tail.h) starts each
// file at its first record of a run that can reach the newest records,
// and what comes out is still exactly the end of a full read.
//
// A record still being written is never split: a file's last record that
// has no closing CR LF yet is held back (it is not returned, and a cursor
// stays before it) while a writer may be inside it: while a writer holds
// the file's append lock (every writer of the library appends under it),
// or the file changed since it was read; and, in a store copy, whose
// writers are elsewhere, while its modification time is within
// GROWING_SECONDS of the clock. Otherwise its writer is gone (one killed
// inside a record leaves it so for good), and the record is returned cut.
// Bundles and follow's first records never grow.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "reader/cursor.h"
#include "reader/reading_options.h"
#include "reader/record_reader.h"
#include "reader/show_run.h"
#include "reader/store_walk.h"

namespace plog {

// How long a file with an open last record may be still and yet be
// written on.
inline constexpr int GROWING_SECONDS = 5;

struct store_record {
    std::string_view module;  // valid as long as the reader
    std::string_view file;    // likewise
    const record_entry* entry = nullptr;  // valid until the next call
    const file_identity* identity = nullptr;  // its file's, for cursors (valid as the reader)
};

// A record's place, to read it again later (show -r): a few numbers
// instead of its bytes.
struct record_key {
    uint32_t stream = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    local_seconds time = 0;
    local_seconds latest = 0;
    time_source source = time_source::header;
    uint32_t build = 0;  // the reader's number for the record's build; 0: none
};

// The one selection rule over a record's time and text (--since, --until,
// --grep); the reader adds --after-cursor. follow applies it to what lands.
bool record_selected(const reading_options& options, const record_entry& entry);

class store_reader {
  public:
    // Reads what `options` select; with `scope`, only its files, each up
    // to its start (follow's first records). A bundle's manifest completes
    // `options.frame` (its zone and device) in open().
    explicit store_reader(reading_options& options, const show_scope* scope = nullptr);
    ~store_reader();
    store_reader(const store_reader&) = delete;
    store_reader& operator=(const store_reader&) = delete;

    // Before open(): only the newest `wanted` selected records are wanted
    // (-n): with the store's index, records of runs that start before a
    // cut are not handed out, and what is read is indexed. A directory
    // store without cursors only.
    void want_newest(uint64_t wanted);
    // Whether records may have been left out before a cut (fewer came
    // than wanted: a wider reading is needed).
    bool cut_made() const;
    // After the first next(): how many records next() gives in all, when
    // the index tells exactly; false when it cannot.
    bool exact_count(uint64_t* count) const;

    // Reads the cursors and walks the store. 0, or the exit status when
    // nothing can be read (said why): 2 for a bad cursor, 1 otherwise.
    int open();

    // The next selected record in time order; false when there is none.
    bool next(store_record* record);

    // The key of the record next() returned last.
    record_key key() const;

    // The record at `key` read again (its file opened again, or a block of
    // it read for an earlier key: keys of one file in falling order cost
    // about one read a block); false when the file is gone or changed.
    // `record` is valid until the next call.
    bool read_again(const record_key& key, store_record* record);

    // The place of the record next() returned last, as a cursor and as
    // the cursor's text (valid until the next call).
    cursor place() const;
    std::string_view cursor_text();

    // The cursor file keeps, per file, the last record shown of it: the
    // record next() returned last, or one held back and shown later.
    void shown();
    void shown(const cursor& place);

    // Saves the cursor file (--cursor-file) unless `save` is false (the
    // records shown did not all reach the output) and gives the exit
    // status: 1 when a module, a file or the cursor file could not be read
    // or written, else 0.
    int finish(bool save = true);

    // What was walked: the modules and files of the store.
    const store_walk& walk() const;
    // Modules, files or listings that could not be read so far (said).
    int failures() const;

  private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace plog
