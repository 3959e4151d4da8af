// One record as plog prints it: human text, or a JSON line.
#pragma once

#include <string>
#include <string_view>

#include "record_reader.h"

namespace plog {

struct record_out {
    std::string_view module;
    std::string_view file;
    const record_entry* entry;
};

// Appends the record as human text: time, module, file and text on one
// line, further lines of the text indented, control bytes escaped.
void append_human(std::string& out, const record_out& record);

// Whether this build writes JSON (its JSON library is optional).
bool json_supported();

// Appends the record as one JSON object and a newline.
void append_json(std::string& out, const record_out& record);

// Buffered standard output that notices a closed pipe instead of dying of it.
class output {
  public:
    explicit output(int fd) : fd_(fd) {}
    std::string& buffer() { return buffer_; }
    // Writes the buffer out when it is large; false once output failed.
    bool maybe_flush() { return buffer_.size() < (64u << 10) || flush(); }
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    int fd_;
    std::string buffer_;
    int error_ = 0;
};

}  // namespace plog
