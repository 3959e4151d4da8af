/*
 * Hands out a file's records one by one from a sliding buffer. next() parses the unread bytes
 * between begin_ and end_, and calls fill() for more whenever they hold no complete record.
 * Throughout, begin_ corresponds to file offset consumed_ and end_ to read_offset_, so the two
 * pairs must move together.
 */
#include "record_reader.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/retry_eintr.h"

namespace plog {
namespace {

constexpr size_t CHUNK = 64 * 1024;

}  // namespace

record_reader::record_reader(unique_fd fd, uint64_t offset, uint64_t limit,
                             local_seconds first_time)
    : fd_(std::move(fd)),
      limit_(limit),
      read_offset_(offset),
      consumed_(offset),
      last_time_(first_time) {}

void record_reader::restart() {
    // last_time_ stays, so records without a header at the new start take the last time known.
    read_offset_ = consumed_ = 0;
    begin_ = end_ = 0;
    eof_ = false;
}

bool record_reader::fill() {
    if (begin_ > 0) {
        // Overwrites the bytes that views from an earlier next() point to.
        memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // An open record of 40 KiB in a 64 KiB buffer leaves under 32 KiB free, so the buffer grows to
    // 128 KiB; a long record thus fits eventually.
    if (buffer_.size() - end_ < CHUNK / 2) buffer_.resize(buffer_.size() + CHUNK);
    size_t room = buffer_.size() - end_;
    if (limit_ != UINT64_MAX) {
        if (read_offset_ >= limit_) return false;
        if (limit_ - read_offset_ < room) room = static_cast<size_t>(limit_ - read_offset_);
    }
    ssize_t n = korvane::retry_eintr([&] {
        return pread(fd_.get(), buffer_.data() + end_, room, static_cast<off_t>(read_offset_));
    });
    if (n < 0) {
        error_ = errno;
        return false;
    }
    if (n == 0) return false;
    end_ += static_cast<size_t>(n);
    read_offset_ += static_cast<uint64_t>(n);
    return true;
}

record_reader::step record_reader::next(bool final, record_entry* entry) {
    for (;;) {
        std::string_view data(buffer_.data() + begin_, end_ - begin_);
        // An open record is returned cut only after a read has found no more data, hence a second
        // pass with eof_ set.
        bool at_end = eof_ && final;
        record_view view;
        if (parse_record(data, at_end, &view)) {
            entry->offset = consumed_;
            // parse_record has checked a header's time text.
            if (view.has_header) last_time_ = checked_time_text_seconds(view.time);
            entry->time = last_time_;
            entry->view = view;
            entry->bytes = data.substr(0, view.length);
            begin_ += view.length;
            consumed_ += view.length;
            return step::record;
        }
        if (at_end) return step::end;
        if (!fill()) {
            if (error_) return step::failed;
            if (!final) return step::waiting;
            eof_ = true;
        } else {
            eof_ = false;
        }
    }
}

}  // namespace plog
