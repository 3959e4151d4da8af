// One record as plog prints it: human text, or a JSON line.
//
// The writers run once per printed record, so they put the bytes through a
// pointer into room the caller made for the record's bound, rather than
// appending piece by piece.
#pragma once

#include <string.h>

#include <string>
#include <string_view>

#include <vector>

#include "reading_options.h"
#include "record_reader.h"
#include "text_matcher.h"

namespace plog {

struct record_out {
    std::string_view module;
    std::string_view file;
    const record_entry* entry;
    std::string_view cursor = {};                          // for the JSON forms
    const std::vector<match_span>* highlights = nullptr;  // ranges of the text, on a terminal
    bool terminal = false;                                // output goes to a terminal
};

// One writer per output form: the bound of the bytes a record takes, and
// the writer that puts them at `at` and returns the end.
struct form_writer {
    size_t (*bound)(const record_out& record);
    char* (*write)(char* at, const record_out& record);
};
const form_writer& writer_for(output_form form);

// Writes `record` in `form`, appended to `out`.
void append_record(std::string& out, output_form form, const record_out& record);

// Copies `bytes` to `at`; returns the end.
inline char* put_bytes(char* at, std::string_view bytes) {
    memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

// The record as human text: time, module, file and text on one line,
// further lines of the text indented, control bytes escaped. Writes at
// most human_bound() bytes at `at` and returns the end.
size_t human_bound(const record_out& record);
char* write_human(char* at, const record_out& record);

// Whether this build writes JSON (its JSON library is optional).
bool json_supported();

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

// The same, appended to `out`.
void append_human(std::string& out, const record_out& record);
void append_json(std::string& out, const record_out& record);

// Buffered standard output that notices a closed pipe instead of dying of it.
class output {
  public:
    explicit output(int fd) : fd_(fd) {}
    // Room for `size` bytes after what is buffered, ended by commit().
    char* room(size_t size);
    void commit(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
    // Writes the buffer out when it is large; false once output failed.
    bool maybe_flush() { return used_ < (64u << 10) || flush(); }
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    int fd_;
    std::string buffer_;  // its size only grows; the first used_ bytes are output
    size_t used_ = 0;
    int error_ = 0;
};

}  // namespace plog
