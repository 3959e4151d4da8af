#include "reader/record_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "platform/retry_eintr.h"
#include "reader/record_order.h"

namespace plog {
namespace {

// A file is read in pieces that start small (a reader that is reopened for
// each record of a store of many files reads little) and grow to this.
constexpr size_t FIRST_CHUNK = 16 * 1024;
constexpr size_t LARGEST_CHUNK = 256 * 1024;

// The search for the next header reads blocks of this size.
constexpr size_t HEADER_SEARCH_BLOCK = 64 * 1024;
// The bytes of a header line after its CR LF that tell it: the time, its
// CR LF, a version and its CR LF.
constexpr size_t HEADER_TELL = TIME_TEXT_LENGTH + 2 + VERSION_MAX + 2;

// The first header block (CR LF, time line, version line) that begins in
// `data` before `usable`, as the parser would take it: its place and its
// time; false when none begins there.
bool header_in(std::string_view data, size_t usable, size_t* at, local_seconds* time) {
    for (size_t from = 0; from < usable;) {
        const void* cr = memchr(data.data() + from, '\r', usable - from);
        if (!cr) return false;
        size_t i = static_cast<size_t>(static_cast<const char*>(cr) - data.data());
        from = i + 1;
        if (i + 2 + TIME_TEXT_LENGTH + 2 > data.size() || data[i + 1] != '\n') continue;
        std::string_view line = data.substr(i + 2, TIME_TEXT_LENGTH);
        if (!is_time_text(line) || data.substr(i + 2 + TIME_TEXT_LENGTH, 2) != "\r\n") continue;
        std::string_view version = data.substr(i + 4 + TIME_TEXT_LENGTH, VERSION_MAX + 2);
        size_t end = version.find("\r\n");
        if (end == std::string_view::npos) continue;
        *at = i;
        *time = checked_time_text_seconds(line);
        return true;
    }
    return false;
}

}  // namespace

file_times times_of_file(const std::string& name, const struct stat& st) {
    file_times times;
    times.modified = to_local_seconds(st.st_mtime);
    if (read_name_stamp(name, &times.first)) {
        times.first_source = time_source::file_name;
    } else {
        times.first = times.modified;
        times.first_source = time_source::modified;
    }
    return times;
}

record_reader::record_reader(unique_fd fd, uint64_t offset, uint64_t limit,
                             const file_times& times)
    : fd_(std::move(fd)),
      limit_(limit),
      read_offset_(offset),
      consumed_(offset),
      last_time_(times.first),
      last_source_(times.first_source),
      modified_(times.modified),
      chunk_(FIRST_CHUNK),
      largest_chunk_(LARGEST_CHUNK) {
    find_build_in(times.build_from, times.build_to);
}

void record_reader::set_largest_chunk(size_t size) {
    largest_chunk_ = size < FIRST_CHUNK ? FIRST_CHUNK : size < LARGEST_CHUNK ? size : LARGEST_CHUNK;
}

void record_reader::restart() {
    has_build_ = build_pending_ = false;
    next_header_known_ = false;
    read_offset_ = consumed_ = 0;
    begin_ = end_ = scanned_ = 0;
    eof_ = false;
}

void record_reader::suspend(uint64_t offset) {
    next_header_known_ = false;
    kept_rest_ = false;
    fd_.reset();
    buffer_.reset();
    capacity_ = 0;
    read_offset_ = consumed_ = offset;
    begin_ = end_ = scanned_ = 0;
    chunk_ = FIRST_CHUNK;
    eof_ = false;
}

size_t record_reader::rest_size(uint64_t offset) const {
    // All of this reading's bytes are in the buffer: the file is read up
    // to its limit (the size it had when opened), or a final file to its end.
    bool to_limit = limit_ != UINT64_MAX && read_offset_ >= limit_;
    bool all_read = to_limit || (final_ && eof_);
    if (!all_read || !buffer_ || offset > consumed_ || consumed_ - offset > begin_) {
        return SIZE_MAX;
    }
    return static_cast<size_t>(consumed_ - offset) + (end_ - begin_);
}

void record_reader::suspend_keeping_rest(uint64_t offset) {
    size_t size = rest_size(offset);
    size_t from = begin_ - static_cast<size_t>(consumed_ - offset);
    std::unique_ptr<char[]> kept(new char[size > 0 ? size : 1]);
    memcpy(kept.get(), buffer_.get() + from, size);
    if (build_pending_) read_pending_build();  // needs the descriptor given back here
    fd_.reset();
    buffer_ = std::move(kept);
    capacity_ = size;
    begin_ = scanned_ = 0;
    end_ = size;
    consumed_ = offset;
    eof_ = true;
    kept_rest_ = true;
}

void record_reader::find_build_in(uint64_t from, uint64_t to) {
    has_build_ = false;
    build_pending_ = from < to;
    build_from_ = from;
    build_to_ = to;
}

// A second reader over the same bytes (pread keeps no position), once per
// file at most. Unreadable, the build stays unknown.
void record_reader::read_pending_build() {
    build_pending_ = false;
    unique_fd copy(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return;
    record_reader earlier(std::move(copy), build_from_, build_to_, file_times{});
    earlier.set_base(base_);
    record_entry entry;
    while (earlier.next(true, &entry) == step::record) {
        if (entry.view.has_header) {
            build_.assign(entry.view.version);
            has_build_ = true;
        }
    }
}

void record_reader::resume(unique_fd fd) { fd_ = std::move(fd); }

void record_reader::release_buffer() {
    if (begin_ != end_) return;
    buffer_.reset();
    capacity_ = begin_ = end_ = scanned_ = 0;
    chunk_ = FIRST_CHUNK;
}

bool record_reader::fill() {
    if (limit_ != UINT64_MAX && read_offset_ >= limit_) return false;
    if (begin_ > 0) {
        memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < chunk_) {
        // Doubling keeps a record that arrives in many pieces linear in its
        // size, copies included.
        size_t capacity = capacity_ * 2 > end_ + chunk_ ? capacity_ * 2 : end_ + chunk_;
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (end_ > 0) memcpy(grown.get(), buffer_.get(), end_);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    size_t room = capacity_ - end_;
    if (limit_ != UINT64_MAX) {
        if (read_offset_ >= limit_) return false;
        if (limit_ - read_offset_ < room) room = static_cast<size_t>(limit_ - read_offset_);
    }
    ssize_t n = korvane::retry_eintr([&] {
        return pread(fd_.get(), buffer_.get() + end_, room, static_cast<off_t>(base_ + read_offset_));
    });
    if (n < 0) {
        error_ = errno;
        return false;
    }
    if (n == 0) return false;
    end_ += static_cast<size_t>(n);
    read_offset_ += static_cast<uint64_t>(n);
    if (chunk_ < largest_chunk_) chunk_ *= 2;
    return true;
}

local_seconds record_reader::latest_of_headerless(size_t end) {
    uint64_t after = consumed_ + (end - begin_);
    if (!next_header_known_ || next_header_at_ < after) find_next_header(after, end);
    bool has_next = next_header_at_ != UINT64_MAX;
    return latest_written(last_time_, has_next, next_header_time_, modified_);
}

void record_reader::find_next_header(uint64_t from, size_t in_buffer) {
    next_header_known_ = true;
    next_header_at_ = UINT64_MAX;
    // In what the buffer holds first, then in blocks read on from its end
    // (through the page cache; the buffer stays as it is).
    std::string_view held(buffer_.get() + in_buffer, end_ - in_buffer);
    size_t at = 0;
    size_t usable = held.size() > HEADER_TELL ? held.size() - HEADER_TELL : 0;
    bool all_held = eof_ || (limit_ != UINT64_MAX && read_offset_ >= limit_);
    if (all_held) usable = held.size();
    if (header_in(held, usable, &at, &next_header_time_)) {
        next_header_at_ = from + at;
        return;
    }
    if (all_held || !fd_.valid()) return;
    std::string block;
    for (uint64_t offset = from + usable;;) {
        size_t size = HEADER_SEARCH_BLOCK;
        if (limit_ != UINT64_MAX) {
            if (offset >= limit_) return;
            if (limit_ - offset < size) size = static_cast<size_t>(limit_ - offset);
        }
        block.resize(size);
        ssize_t n = korvane::retry_eintr([&] {
            return pread(fd_.get(), &block[0], size, static_cast<off_t>(base_ + offset));
        });
        if (n <= 0) return;
        std::string_view data(block.data(), static_cast<size_t>(n));
        bool last = static_cast<size_t>(n) < size || (limit_ != UINT64_MAX && offset + n >= limit_);
        usable = last ? data.size() : data.size() > HEADER_TELL ? data.size() - HEADER_TELL : 0;
        if (header_in(data, usable, &at, &next_header_time_)) {
            next_header_at_ = offset + at;
            return;
        }
        if (last || usable == 0) return;
        offset += usable;
    }
}

record_reader::step record_reader::next(bool final, record_entry* entry) {
    // A live file may have grown since its end was last seen, and so may a
    // file read live before it came to its final reading; one read to its
    // limit is not read further.
    bool at_limit = limit_ != UINT64_MAX && read_offset_ >= limit_;
    if ((!final || !final_) && !at_limit) eof_ = false;
    final_ = final;
    for (;;) {
        std::string_view data(buffer_.get() + begin_, end_ - begin_);
        data_end end = !eof_ ? data_end::more_follows : final ? data_end::file_end : data_end::live_end;
        record_view view;
        if (parse_record(data, end, &view, &scanned_)) {
            entry->offset = consumed_;
            if (view.has_header) {
                // parse_record has checked a header's time text.
                last_time_ = checked_time_text_seconds(view.time);
                last_source_ = time_source::earlier_header;
                entry->time = entry->latest = last_time_;
                entry->source = time_source::header;
                build_.assign(view.version);
                has_build_ = true;
                build_pending_ = false;
            } else {
                if (build_pending_) read_pending_build();
                entry->time = last_time_;
                entry->source = last_source_;
                entry->latest = bounded_ ? latest_of_headerless(begin_ + view.length)
                                         : latest_written(last_time_, false, 0, modified_);
            }
            entry->has_build = has_build_;
            entry->build = view.has_header ? view.version : std::string_view(build_);
            entry->view = view;
            entry->bytes = data.substr(0, view.length);
            begin_ += view.length;
            consumed_ += view.length;
            scanned_ = 0;
            return step::record;
        }
        if (eof_) return final ? step::end : step::waiting;
        if (!fill()) {
            if (error_) return step::failed;
            eof_ = true;
        }
    }
}

}  // namespace plog
