// Reading record files back: the record layout as the writer lays it down
// (store/record_format.h), parsed by plain functions of the bytes, with no
// I/O.
//
//   [CR LF "YYYY-MM-DD HH:MM:SS" CR LF version CR LF]  text  CR LF
//    \_______________ header block, optional ______/
//
// A text may hold bare LF and CR; it ends at the first CR LF after it
// starts. The writer never writes an empty text, so a record that starts
// with CR LF is taken to open a header block when a well-formed time line
// and a version line follow; otherwise those bytes are read as header-less
// records, so that every byte of a file belongs to exactly one record.
//
// A writer killed inside a record leaves it without its CR LF, and the
// next record's header block then begins right after the cut text:
//
//   ... text-cut | CR LF time CR LF version CR LF | text CR LF
//
// A CR LF that is followed by a time line and a version line is therefore
// the start of the next record's header, and the record before it is cut.
#pragma once

#include <stddef.h>

#include <string_view>

#include "store/record_format.h"

namespace plog {

inline constexpr size_t VERSION_MAX = korvane::HEADER_VERSION_MAX;
inline constexpr size_t TIME_TEXT_LENGTH = korvane::HEADER_TIME_LENGTH;

struct record_view {
    size_t length = 0;         // bytes of the record, header block and CR LF included
    bool has_header = false;
    std::string_view time;     // header's time text, empty without a header
    std::string_view version;  // header's version text
    std::string_view text;
    bool cut = false;          // the record ended before its closing CR LF
};

// What follows the bytes a record is parsed from.
enum class data_end {
    more_follows,  // more bytes of the file can be read now
    live_end,      // all the file holds now; a writer may still add to it
    file_end,      // the end of the file
};

// Reads the record at the start of `data`. Returns false when `data` is
// empty, or when the record may go on past its end and more bytes can
// still come. At the file's end an unclosed record is returned cut; at a
// live end a record closed by its CR LF is returned, one still open waits.
//
// `scanned` (optional) makes a record that arrives in pieces cost time
// linear in its size: on false it is set to how far the search for the
// record's end got, and a later call over the same record and more bytes
// passes it back to go on from there.
bool parse_record(std::string_view data, data_end end, record_view* record,
                  size_t* scanned = nullptr);

// The same with `at_end` for file_end, else live_end.
inline bool parse_record(std::string_view data, bool at_end, record_view* record) {
    return parse_record(data, at_end ? data_end::file_end : data_end::live_end, record);
}

// Whether `text` is a well-formed "YYYY-MM-DD HH:MM:SS" with fields in range.
bool is_time_text(std::string_view text);

}  // namespace plog
