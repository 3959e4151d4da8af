// Lists a directory in batches straight from the kernel into a buffer of
// the reader's own (on the caller's stack): no allocation, and no extra
// system calls to set up a stream. Entries come in the order the
// directory yields them; "." and ".." are passed over.
//
// Client threads may have small stacks: the buffer is 8 KiB, and the root
// pass, which holds two readers at once (the root and one module), counts
// a module through 4 KiB. A batch of 8 KiB holds about 130 entries with
// record-file names of 40 bytes; a listing costs one read per batch and one
// that finds the end (bench/dir_buffer_bench).
#pragma once

#include <stddef.h>

#include "platform/unique_fd.h"

namespace korvane {

// Where a listing stands within its buffer.
struct dir_batch {
    size_t filled = 0;
    size_t offset = 0;
    bool at_end = false;
    int error = 0;     // why the listing ended early, when it did before any read
    size_t reads = 0;  // batches read from the kernel, the end included
};

// The next entry name from `fd` through `buffer`, or null at the end or
// on a read error (errno tells which: 0 at the end).
const char* next_dir_entry(int fd, char* buffer, size_t capacity, dir_batch* batch);

// Starts the listing of `fd` again at its first entry. 0, or a negative
// errno when the descriptor cannot be rewound: the listing then yields
// nothing (never entries from wherever the position was left), and ends
// with that errno.
int rewind_dir(int fd, dir_batch* batch);

// Marks a reader over a descriptor its caller keeps.
struct borrowed_dir_t {};
inline constexpr borrowed_dir_t borrowed_dir{};

template <size_t BUFFER_SIZE>
class basic_dir_reader {
  public:
    // Takes an open directory descriptor (which may be invalid: the reader
    // then yields nothing).
    explicit basic_dir_reader(unique_fd dir) : owned_(std::move(dir)), fd_(owned_.get()) {}

    // Lists, from its first entry, a directory the caller keeps open: the
    // descriptor stays the caller's, and its position is the reader's
    // while the reader lives.
    basic_dir_reader(borrowed_dir_t, int dir_fd) : fd_(dir_fd) { rewind(); }

    basic_dir_reader(const basic_dir_reader&) = delete;
    basic_dir_reader& operator=(const basic_dir_reader&) = delete;

    int fd() const { return fd_; }
    // Why the directory given to the reader could not be opened.
    int error() const { return owned_.error(); }

    const char* next() { return next_dir_entry(fd_, buffer_, sizeof buffer_, &batch_); }

    int rewind() { return rewind_dir(fd_, &batch_); }

    // Hands the directory's descriptor over, for a later pass over the same
    // directory; the reader then yields nothing. Invalid for a borrowed one.
    [[nodiscard]] unique_fd take_descriptor() {
        fd_ = -1;
        return std::move(owned_);
    }

    // Closes the directory before the reader goes out of scope.
    void close() {
        fd_ = -1;
        owned_.reset();
    }

    // Batches read so far (for measurements).
    size_t reads() const { return batch_.reads; }

  private:
    unique_fd owned_;
    int fd_ = -1;
    dir_batch batch_;
    alignas(8) char buffer_[BUFFER_SIZE];
};

inline constexpr size_t DIR_BUFFER_SIZE = 8192;
inline constexpr size_t INNER_DIR_BUFFER_SIZE = 4096;
using dir_reader = basic_dir_reader<DIR_BUFFER_SIZE>;
// For a listing made while another one is open.
using inner_dir_reader = basic_dir_reader<INNER_DIR_BUFFER_SIZE>;

}  // namespace korvane
