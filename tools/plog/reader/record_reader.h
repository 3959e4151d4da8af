// Records of one record file, read through its own descriptor in pieces:
// memory holds one buffer (as large as the largest record, within a factor
// of two), never the file. A reader can give its descriptor and buffer
// back while it waits its turn and take them up again where it stood.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "reader/record_parse.h"
#include "reader/record_time.h"
#include "reader/store_files.h"

namespace plog {

struct record_entry {
    uint64_t offset = 0;
    local_seconds time = 0;    // the header's, else the best known
    time_source source = time_source::header;
    local_seconds latest = 0;  // the latest it can have been written (= time with a header)
    record_view view;          // valid until the reader's next call
    std::string_view bytes;    // the whole record as in the file, likewise
    // The version of its own header, or of the last header before it in
    // its file (has_build false when none comes before it), likewise.
    bool has_build = false;
    std::string_view build;
};

// What dates the records of a file that come before any header.
struct file_times {
    local_seconds first = 0;  // the name's stamp, else the modification time
    time_source first_source = time_source::modified;
    local_seconds modified = 0;  // bounds when its last records were written
    // Where the header they follow lies, for a reader that starts after
    // the file's start: the build is that of the last header in the range.
    uint64_t build_from = 0, build_to = 0;
};

// The times of a file opened with status `st` under `name`.
file_times times_of_file(const std::string& name, const struct stat& st);

class record_reader {
  public:
    // Reads `fd` from `offset` on, at most up to `limit` (a size the file had
    // once; UINT64_MAX for no limit). Records without a header of their own
    // take the time of the one before, the first of them `times.first`.
    record_reader(unique_fd fd, uint64_t offset, uint64_t limit, const file_times& times);

    // The file's bytes start at `base` in what `fd` reads (a bundle's files
    // lie one after another in one memory file); offsets stay the file's.
    void set_base(uint64_t base) { base_ = base; }

    enum class step { record, waiting, end, failed };

    // The next record. With `final`, the end of the data ends the file (a
    // record left open there comes back cut); without it, an open record
    // waits for more (`waiting`), for a file that is still being written.
    step next(bool final, record_entry* entry);

    // Makes the reader start again at offset 0 (the file was rewritten).
    void restart();

    // The reader starts after the file's first bytes: the version its first
    // records without a header follow is that of the last header in
    // [from, to), read from the file when such a record comes.
    void find_build_in(uint64_t from, uint64_t to);

    // Gives back the descriptor and the buffer; the next record read after
    // resume() is the one at `offset` (a record this reader returned).
    void suspend(uint64_t offset);
    void resume(unique_fd fd);
    bool suspended() const { return !fd_.valid(); }

    // The bytes from `offset` (a record this reader returned) to the end
    // of what this reader reads (its limit, or the end of a final file),
    // when the buffer holds all of them; else SIZE_MAX.
    size_t rest_size(uint64_t offset) const;
    // Gives back the descriptor but keeps those bytes (rest_size() of
    // them, in a buffer of that size): the file's remaining records are
    // then read without opening it again.
    void suspend_keeping_rest(uint64_t offset);
    bool keeps_rest() const { return kept_rest_; }

    // Makes each record without a header bounded by the next header of
    // its file (record_order.h), which reads ahead to find it: wanted
    // where the latest time of such records selects them (--since).
    void set_bounded_by_headers(bool bounded) { bounded_ = bounded; }

    // Caps how far the read size grows (a buffer still holds a whole
    // record): many files read at once share a budget.
    void set_largest_chunk(size_t size);

    // Frees the buffer when it holds nothing unread (an idle file).
    void release_buffer();
    bool holds_buffer() const { return buffer_ != nullptr; }

    // After `waiting`: whether bytes of an open record are there (rather
    // than the reader having met the end right after a whole record).
    bool holds_open_record() const { return end_ > begin_; }

    int fd() const { return fd_.get(); }
    uint64_t position() const { return consumed_; }
    int error() const { return error_; }

  private:
    // Reads what there is into the buffer; false at the end of the data.
    bool fill();
    // Sets the build from the last header in [build_from_, build_to_).
    void read_pending_build();
    // The latest time the record without a header just parsed (its end
    // at `end` in the buffer) can have been written.
    local_seconds latest_of_headerless(size_t end);
    // Finds the next header at or after file offset `from`.
    void find_next_header(uint64_t from, size_t in_buffer);

    unique_fd fd_;
    uint64_t limit_;
    uint64_t base_ = 0;
    uint64_t read_offset_;  // file offset of the buffer's end
    uint64_t consumed_;     // file offset of the first unread record
    local_seconds last_time_;
    time_source last_source_;
    local_seconds modified_;
    std::string build_;       // the last header's version
    bool has_build_ = false;
    bool build_pending_ = false;
    uint64_t build_from_ = 0, build_to_ = 0;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t scanned_ = 0;  // of the unread bytes, searched for a record's end
    size_t chunk_;        // the next read's size: grows while a file is read on
    size_t largest_chunk_;
    bool eof_ = false;
    bool final_ = false;  // the last call was a final one
    bool kept_rest_ = false;  // suspended holding the file's last bytes
    bool bounded_ = false;
    // The next header after the records read: where its record starts
    // (UINT64_MAX: none up to the data's end) and its time, known while
    // consumed_ has not passed it.
    bool next_header_known_ = false;
    uint64_t next_header_at_ = 0;
    local_seconds next_header_time_ = 0;
    int error_ = 0;
};

}  // namespace plog
