// What plog keeps beside a store so that the newest records are found
// without reading the rest: per record file, where its records lie and
// the largest time up to each place. It lives in the reading user's cache
// (store_index_io.h), never in the store, whose quotas the library owns;
// it is trusted for a file only where the file's identity, size, times and
// the bytes of its last indexed record still agree, else the file is read
// as if there were no index (and indexed again).
//
// Why the largest time so far is enough: show merges the files' records,
// each file in file order, always taking the earliest next record. A
// record whose time is below the largest of its file so far is then taken
// right after the one before it, so a file's records go out in runs, each
// started by a record that reaches a new largest time, and the runs of all
// files go out in the order of their first records' keys. The records
// from the first record with time >= T on in every file, less what comes
// before the first selected record with time >= T (those belong to earlier
// runs), are therefore exactly what a full read gives after its runs that
// start before T, in the same order, whatever the selection.
//
// Only the places where the largest time rises are kept (a "step"), with
// the number of records before each: a store whose times rise keeps about
// one step a second a file.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/record_time.h"

namespace plog {

// A cut before every record: the whole store is read.
inline constexpr local_seconds NO_CUT = INT64_MIN;

// What must still hold of a file for its index to be trusted.
struct file_stamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_s = 0;
    int64_t modified_ns = 0;
    int64_t changed_s = 0;  // the status change time, which no one can set back
    int64_t changed_ns = 0;
};

file_stamp stamp_of(const struct stat& st);

struct index_step {
    local_seconds time = 0;  // the file's largest time from here on, up to the next step
    uint64_t offset = 0;     // the record that reaches it
    uint64_t ordinal = 0;    // records before it in the file
};

struct index_entry {
    std::string module;
    std::string file;
    file_stamp stamp;
    local_seconds first_time = 0;  // what dated the records before any header
    uint64_t end = 0;        // the indexed records end here, at a record's start
    uint64_t records = 0;    // records before `end`
    uint64_t last_offset = 0;  // the last indexed record (its bytes end at `end`)
    uint64_t last_hash = 0;    // and the hash of its boundary_bytes()
    local_seconds last_time = 0;  // what a record at `end` without a header is dated
    time_source last_source = time_source::modified;
    local_seconds oldest = 0;  // the records' earliest and latest times
    local_seconds newest = 0;
    // The records after `end` as last read (too near the end to index):
    // how many, where they ended, and their latest time.
    uint64_t tail_records = 0;
    uint64_t tail_end = 0;
    local_seconds tail_oldest = 0;
    local_seconds tail_newest = 0;
    // The file's last record was closed by its CR LF with a text of its
    // own: a reading at a live end takes it (and all before it) as a
    // reading at the file's end does.
    bool tail_closed = false;
    std::vector<index_step> steps;
};

struct store_index {
    std::string root;  // the store's root, as a path from /
    std::vector<index_entry> entries;  // sorted by module, then file
};

// How an entry fits the file as it is now. `appended` and `same` still
// need the last indexed record's bytes checked against `last_hash`.
enum class index_fit { same, appended, stale };
index_fit fit_of(const index_entry& entry, const file_stamp& now, local_seconds first_time);

// The entry of (module, file), or null.
const index_entry* find_entry(const store_index& index, std::string_view module,
                              std::string_view file);

// The first step at or after time `cut`, or null (no record of the file
// reaches it).
const index_step* step_at(const index_entry& entry, local_seconds cut);

// How many indexed records lie from the cut on and end by `limit` (a
// lower bound where `limit` falls inside the indexed records).
uint64_t records_from(const index_entry& entry, local_seconds cut, uint64_t limit);

// The latest cut from which `files` (each read up to its `limits`) hold at
// least `wanted` records, or NO_CUT when they hold fewer.
local_seconds choose_cut(const std::vector<const index_entry*>& files,
                         const std::vector<uint64_t>& limits, uint64_t wanted);

// Bytes that may decide where a record ends, after its end: a record is
// indexed only when at least this many followed it when it was read.
uint64_t boundary_margin();

// Builds a file's entry from the records read in file order, from the
// start or from where an earlier entry ended.
class index_builder {
  public:
    // Reads of a file whose bytes went up to `visible_end` when read.
    void begin_fresh(const std::string& module, const std::string& file, const file_stamp& stamp,
                     local_seconds first_time, uint64_t visible_end);
    void begin_after(const index_entry& earlier, const file_stamp& stamp, uint64_t visible_end);

    // A record as the reader gave it (from a read at or before `end`);
    // `cut` when it ended before its CR LF.
    void add(uint64_t offset, std::string_view bytes, local_seconds time, time_source source,
             bool cut = false);

    // Anything learnt since begin: records indexed, or the records after
    // them counted otherwise.
    bool grew() const;
    const index_entry& entry() const { return entry_; }

  private:
    void count_tail(uint64_t offset, std::string_view bytes, local_seconds time, bool cut);

    index_entry entry_;
    uint64_t visible_end_ = 0;
    uint64_t begun_records_ = 0;
    uint64_t begun_tail_records_ = 0;
    uint64_t begun_tail_end_ = 0;
    bool active_ = false;   // indexing records
    bool tailing_ = false;  // counting the records after them
};

// The earliest and latest times of all the file's records, when the entry
// tells them (the file as indexed, read to its end); false when it
// cannot, or the file holds no record.
bool exact_span(const index_entry& entry, local_seconds* oldest, local_seconds* newest);

// The records a file holds from `cut` on, when the entry tells exactly
// (the file as indexed, read to its end): false when it cannot.
bool exact_records_from(const index_entry& entry, local_seconds cut, uint64_t* count);

// The index file's bytes, and back; false for bytes that are not a whole,
// well-formed index. The bytes end with index_hash() of the rest.
void format_index(const store_index& index, std::string* out);
bool parse_index(std::string_view bytes, store_index* out);
uint64_t index_hash(std::string_view body);

// What of the last indexed record is checked (its end, at most
// BOUNDARY_BYTES of it), and the hash it is checked by.
inline constexpr size_t BOUNDARY_BYTES = 256;
std::string_view boundary_bytes(std::string_view record);
uint64_t boundary_hash(std::string_view bytes);

}  // namespace plog
