// Cursors: the place of one record in the store, as text a pipeline keeps.
//
//   plog1;m=power;f=power_battery_2026-03-01_101112.txt;o=4096;n=57;h=9c1f...;t=1772360000;s=0
//
//   m, f   module and file name, bytes outside [A-Za-z0-9._-] as %XX
//   o, n   the record's offset in its file and its length in bytes
//   h      a 64-bit hash (FNV-1a's step over 8-byte words) of the
//          record's first and last 64 bytes (all of a shorter one): what
//          tells a file that was rewritten in
//          place (or removed and made anew under the same name) from the
//          file the cursor was taken in
//   t, s   the record's time on the local calendar (local_seconds) and
//          where it comes from (time_source, as a number), which the
//          records after it without a header of their own take on
//
// A file whose bytes at [o, o+n) still hash to h goes on after them; any
// other file of that name is read from its start.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "record_time.h"

namespace plog {

struct cursor {
    std::string module;
    std::string file;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t hash = 0;
    local_seconds time = 0;
    time_source source = time_source::header;
};

// The h of a record's bytes.
uint64_t record_hash(std::string_view bytes);

// Whether the file open at `fd` (its bytes from `base` on) still holds the
// cursor's record: its bytes at [offset, offset + length) give the hash.
bool file_holds_cursor(int fd, const cursor& c, uint64_t base = 0);

// The cursor as text; `out` is replaced.
void format_cursor(const cursor& c, std::string* out);

// The same in two steps, for many records of one file: the file's part
// once (`out` replaced), then each record's place appended to a copy.
void format_cursor_file(std::string_view module, std::string_view file, std::string* out);
void append_cursor_place(uint64_t offset, uint64_t length, uint64_t hash, local_seconds time,
                         time_source source, std::string* out);

// Reads a cursor's text; false when it is not one.
bool parse_cursor(std::string_view text, cursor* out);

// Whether the record at (module, file, offset, time) comes after `c` in the
// order show prints records: time, then module and file, then offset.
bool comes_after(const cursor& c, std::string_view module, std::string_view file, uint64_t offset,
                 local_seconds time);

// Reads a cursor file: one cursor per line (the last record shown of each
// file). A missing file is an empty set; false (with `problem`) when it
// cannot be read or holds a line that is no cursor.
bool read_cursor_file(const char* path, std::vector<cursor>* cursors, std::string* problem);

// Replaces the cursor file with `cursors`, through a new file renamed over
// it, so a collector stopped half-way keeps the old set whole.
bool write_cursor_file(const char* path, const std::vector<cursor>& cursors, std::string* problem);

}  // namespace plog
