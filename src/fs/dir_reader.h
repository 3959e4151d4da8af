// Lists a directory in batches straight from the kernel into a buffer of
// the reader's own (on the caller's stack): no allocation, and no extra
// system calls to set up a stream. Entries come in the order the
// directory yields them; "." and ".." are passed over.
#pragma once

#include <stddef.h>

#include "platform/unique_fd.h"

namespace korvane {

class dir_reader {
  public:
    // Takes an open directory descriptor (which may be invalid: the reader
    // then yields nothing).
    explicit dir_reader(unique_fd dir) : dir_(std::move(dir)) {}
    dir_reader(const dir_reader&) = delete;
    dir_reader& operator=(const dir_reader&) = delete;

    int fd() const { return dir_.get(); }

    // The next entry name, or null at the end of the directory or on a
    // read error (errno tells which: 0 at the end).
    const char* next();

    // Starts again at the first entry.
    void rewind();

    // Hands the directory's descriptor over, for a later pass over the same
    // directory; the reader then yields nothing.
    [[nodiscard]] unique_fd take_descriptor() { return std::move(dir_); }

    // Closes the directory before the reader goes out of scope.
    void close() { dir_.reset(); }

  private:
    static constexpr size_t BUFFER_SIZE = 16384;

    unique_fd dir_;
    size_t filled_ = 0;
    size_t offset_ = 0;
    bool at_end_ = false;
    alignas(8) char buffer_[BUFFER_SIZE];
};

}  // namespace korvane
