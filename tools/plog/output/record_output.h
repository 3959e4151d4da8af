// One record as plog prints it: human text, or a JSON line; one writer per
// form, used by show, follow and export alike.
//
// The writers run once per printed record, so they put the bytes through a
// pointer into room the caller made for the record's bound, rather than
// appending piece by piece. A record too large for that (its bound is a
// multiple of its size) is written in pieces through the output, so that
// memory stays a small multiple of the largest record.
#pragma once

#include <string.h>

#include <string>
#include <string_view>

#include <vector>

#include "reader/byte_scan.h"
#include "reader/output_form.h"
#include "reader/record_reader.h"
#include "reader/text_matcher.h"
#include "reader/time_frame.h"

namespace plog {

struct record_out {
    std::string_view module;
    std::string_view file;
    const record_entry* entry;
    std::string_view cursor = {};                          // for the JSON forms
    const std::vector<match_span>* highlights = nullptr;  // ranges of the text, on a terminal
    bool terminal = false;                                // output goes to a terminal
    const time_frame* frame = nullptr;                    // zone and device; none known without
    output_form form = output_form::short_form;           // which short form, for its time
    const std::vector<std::string>* fields = nullptr;     // --output-fields: the JSON keys kept
};

// "2026-03-01T10:11:12+09:00" (the wall-clock time of `instant` at
// `offset`), or "...Z" under `utc`; at most LOCAL_TIME_TEXT_MAX + 8 bytes.
char* write_iso_instant(char* at, int64_t instant, int32_t offset, bool utc);

// Whether highlights are wanted: on a terminal, unless NO_COLOR is set,
// SYSTEMD_COLORS says no or TERM is "dumb"; SYSTEMD_COLORS saying yes
// wants them anywhere, as journalctl reads it.
bool colour_wanted(bool terminal);

// The record's time as shown: its wall-clock time, or under --utc its
// instant on the UTC calendar.
local_seconds shown_time(const record_out& record);

// Copies `bytes` to `at`; returns the end.
inline char* put_bytes(char* at, std::string_view bytes) {
    memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

// The record as human text: time, module, file and text on one line,
// further lines of the text indented, control bytes (C0 and C1, DEL)
// escaped. A time that is no header's (inferred: time_source) is followed
// by "~". Writes at most human_bound() bytes at `at` and returns the end.
size_t human_bound(const record_out& record);
char* write_human(char* at, const record_out& record);

// The record as one JSON object and a newline. Writes at most json_bound()
// bytes at `at` and returns the end. The pretty form spreads the object
// over indented lines, one key a line.
size_t json_bound(const record_out& record);
char* write_json(char* at, const record_out& record);
char* write_json_pretty(char* at, const record_out& record);

// Only the text (-o cat): its bytes as they are and a newline; on a
// terminal, control bytes but LF and TAB escaped as in the human form.
size_t cat_bound(const record_out& record);
char* write_cat(char* at, const record_out& record);

// Buffered output that notices a closed pipe instead of dying of it. With
// fd -1 it only buffers, and its owner drains it (pending(), consume()).
class output {
  public:
    explicit output(int fd) : fd_(fd) {}
    // Room for `size` bytes after what is buffered, ended by commit().
    char* room(size_t size);
    void commit(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
    // Writes the buffer out when it is large; false once output failed.
    bool maybe_flush() { return used_ < FLUSH_SIZE || flush(); }
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    std::string_view pending() const { return std::string_view(buffer_.data(), used_); }
    // Drops the first `n` pending bytes (written by the owner).
    void consume(size_t n);
    size_t size() const { return used_; }

  private:
    static constexpr size_t FLUSH_SIZE = 64u << 10;
    int fd_;
    std::string buffer_;  // its size only grows; the first used_ bytes are output
    size_t used_ = 0;
    int error_ = 0;
};

// Texts from this size on are written in pieces (write_in_pieces), so that
// memory stays a small multiple of the largest record.
inline constexpr size_t LARGE_TEXT = 1u << 20;
inline constexpr size_t TEXT_PIECE = 48u << 10;  // a multiple of 3, for base64 in pieces

// Writes `text` into `out` in pieces of at most TEXT_PIECE bytes, cut
// between UTF-8 characters, each through `escape(at, piece)`, which writes
// at most `expansion` bytes a byte; false once output failed.
template <typename Escape>
bool write_in_pieces(output& out, std::string_view text, size_t expansion, Escape escape);

// Writes `record` in `form` (output_form.h) to `out`: one writer per
// form, in a table.
void write_record(output& out, output_form form, const record_out& record);

template <typename Escape>
bool write_in_pieces(output& out, std::string_view text, size_t expansion, Escape escape) {
    for (size_t from = 0; from < text.size();) {
        size_t end = utf8_piece_end(text, from, TEXT_PIECE);
        std::string_view piece = text.substr(from, end - from);
        out.commit(escape(out.room(expansion * piece.size()), piece));
        if (!out.maybe_flush()) return false;
        from = end;
    }
    return true;
}

// The JSON forms' part of write_record.
void write_json_record(output& out, const record_out& record);
void write_json_pretty_record(output& out, const record_out& record);

// Writes `bytes` as base64 (standard alphabet, padded) at `at`, which has
// base64_bound() bytes of room; returns the end. Part of the JSON form.
size_t base64_bound(size_t size);
char* write_base64(char* at, std::string_view bytes);

}  // namespace plog
