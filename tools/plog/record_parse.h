// Reading record files back: the record layout as the writer lays it down,
// parsed by plain functions of the bytes, with no I/O.
//
//   [CR LF "YYYY-MM-DD HH:MM:SS" CR LF version CR LF]  text  CR LF
//    \_______________ header block, optional ______/
//
// A text may hold bare LF and CR; it ends at the first CR LF after it
// starts. The writer never writes an empty text, so a record that starts
// with CR LF is taken to open a header block when a well-formed time line
// and a version line follow; otherwise those bytes are read as header-less
// records, so that every byte of a file belongs to exactly one record.
#pragma once

#include <stddef.h>

#include <string_view>

namespace plog {

// The version line is a system property value: at most 91 bytes.
inline constexpr size_t VERSION_MAX = 91;
inline constexpr size_t TIME_TEXT_LENGTH = 19;  // "YYYY-MM-DD HH:MM:SS"

struct record_view {
    size_t length = 0;         // bytes of the record, header block and CR LF included
    bool has_header = false;
    std::string_view time;     // header's time text, empty without a header
    std::string_view version;  // header's version text
    std::string_view text;
    bool cut = false;          // the data ended before the closing CR LF
};

// Reads the record at the start of `data`. Returns false when `data` is
// empty, or when the record may go on past its end and `at_end` says more
// bytes can still come; with `at_end`, an unclosed record is returned cut.
bool parse_record(std::string_view data, bool at_end, record_view* record);

// Whether `text` is a well-formed "YYYY-MM-DD HH:MM:SS" with fields in range.
bool is_time_text(std::string_view text);

}  // namespace plog
