// Records of one record file, read through its own descriptor in pieces:
// memory holds one buffer (as large as the largest record), never the file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "record_parse.h"
#include "record_time.h"
#include "store_files.h"

namespace plog {

struct record_entry {
    uint64_t offset = 0;
    local_seconds time = 0;  // the header's, else the best known
    record_view view;        // valid until the reader's next call
    std::string_view bytes;  // the whole record as in the file, likewise
};

class record_reader {
  public:
    // Reads `fd` from `offset` on, at most up to `limit` (a size the file had
    // once; UINT64_MAX for no limit). Records without a header of their own
    // take the time of the one before, the first of them `first_time`.
    record_reader(unique_fd fd, uint64_t offset, uint64_t limit, local_seconds first_time);

    enum class step { record, waiting, end, failed };

    // The next record. With `final`, the end of the data ends the file (a
    // record left open there comes back cut); without it, an open record
    // waits for more (`waiting`), for a file that is still being written.
    step next(bool final, record_entry* entry);

    // Makes the reader start again at offset 0 (the file was rewritten).
    void restart();

    int fd() const { return fd_.get(); }
    uint64_t position() const { return consumed_; }
    int error() const { return error_; }

  private:
    // Reads what there is into the buffer; false at the end of the data.
    bool fill();

    unique_fd fd_;
    uint64_t limit_;
    uint64_t read_offset_;  // file offset of the buffer's end
    uint64_t consumed_;     // file offset of the first unread record
    local_seconds last_time_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    int error_ = 0;
};

}  // namespace plog
