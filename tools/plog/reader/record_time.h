// Times of records as the store writes them: local wall-clock times with
// one-second resolution. They are compared as seconds counted on the local
// calendar (the fields read as if they were UTC), so that header times,
// file-name stamps, modification times and command-line times meet on one
// scale without a time-zone lookup per record.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>

namespace plog {

using local_seconds = int64_t;

// Where a record's time comes from. Only a header block dates a record;
// the others are what a record without one is shown with.
enum class time_source {
    header,          // its own header block
    earlier_header,  // the header of an earlier record in its file
    file_name,       // the stamp in its file's name
    modified,        // its file's modification time
    arrival,         // when plog follow saw it land
};

// The name JSON gives a source ("header", "earlier_header", ...).
const char* time_source_name(time_source source);

// "YYYY-MM-DD HH:MM:SS" (a header's time); false when malformed.
bool read_time_text(std::string_view text, local_seconds* out);

// The same for a text already found well-formed (a parsed header's time).
local_seconds checked_time_text_seconds(std::string_view text);

// The stamp in a record file name ("..._YYYY-MM-DD_HHMMSS.txt" or
// "YYYY-MM-DD_HHMMSS.txt"); false when the name carries none.
bool read_name_stamp(std::string_view name, local_seconds* out);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

// A system time (a modification time, the clock) on the local calendar.
local_seconds to_local_seconds(time_t t);

// The instant (seconds since the epoch) of wall-clock time `t` on the
// local calendar of the zone in use, and its offset from UTC in seconds.
// A time a clock change skips or repeats is read as the C library's mktime
// reads it (the wall clock says no more). Offsets are kept per half hour
// of wall-clock time: zones change theirs on the hour or the half hour,
// and records come in runs.
int64_t instant_of(local_seconds t, int32_t* offset);

// Drops what instant_of() kept: the zone in use changed.
void forget_utc_offsets();

// "YYYY-MM-DD HH:MM:SS".
std::string format_local_seconds(local_seconds t);

// The same into `out`, which holds LOCAL_TIME_TEXT_MAX bytes (more than
// TIME_TEXT_LENGTH for years past 9999); returns the length.
inline constexpr size_t LOCAL_TIME_TEXT_MAX = 48;
size_t format_local_seconds(local_seconds t, char* out);

}  // namespace plog
