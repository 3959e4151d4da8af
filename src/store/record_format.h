// The record-file format: file names and the record layout, defined once
// for the writer and for every reader of the store.
//
//   record file   = { record }
//   record        = [ header block ] text CR LF
//   header block  = CR LF "YYYY-MM-DD HH:MM:SS" CR LF product-version CR LF
//   file name     = [ file_name "_" ] "YYYY-MM-DD_HHMMSS" ".txt"
//
// Times in headers and names are the device's local wall clock, with no
// zone. Pure functions of their inputs: the clock comes in as a parameter.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

namespace korvane {

// Ends every record, and every line of the header block.
inline constexpr char RECORD_TERMINATOR[] = "\r\n";
inline constexpr size_t RECORD_TERMINATOR_LENGTH = sizeof RECORD_TERMINATOR - 1;

// The header's time line, and its length.
inline constexpr char HEADER_TIME_FORMAT[] = "%F %H:%M:%S";
inline constexpr size_t HEADER_TIME_LENGTH = 19;  // YYYY-MM-DD HH:MM:SS

// The header's version line is a system property value: at most 91 bytes.
inline constexpr size_t HEADER_VERSION_MAX = 91;

// The day of a record file, as the stamp of its name begins, and its
// length: what the append-target lookup compares with today.
inline constexpr char DAY_FORMAT[] = "%F";
inline constexpr size_t DAY_LENGTH = 10;  // YYYY-MM-DD

// The stamp in a record file name, and what follows it.
inline constexpr char NAME_STAMP_FORMAT[] = "%F_%H%M%S";
inline constexpr size_t NAME_STAMP_LENGTH = 17;  // YYYY-MM-DD_HHMMSS
inline constexpr char RECORD_NAME_SUFFIX[] = ".txt";
inline constexpr size_t RECORD_NAME_SUFFIX_LENGTH = sizeof RECORD_NAME_SUFFIX - 1;
// Between a file-name prefix and the stamp.
inline constexpr char NAME_STAMP_SEPARATOR = '_';

// Length of the stamp "YYYY-MM-DD_HHMMSS" + ".txt" behind a prefix and "_".
inline constexpr size_t NEW_NAME_SUFFIX_LENGTH = 1 + NAME_STAMP_LENGTH + RECORD_NAME_SUFFIX_LENGTH;

// Capacity of the header block, terminating zero included.
inline constexpr size_t HEADER_BLOCK_CAPACITY = 512;

// Writes the name of a new record file started at `now` (local time) into
// `out`: file_name + "_" + stamp + ".txt", or stamp + ".txt" when
// `file_name` is null or empty. Returns false, with `out` unusable, when
// the name does not fit `capacity`.
bool format_new_record_name(char* out, size_t capacity, const char* file_name, int64_t now);
// The same for a time already converted to local time.
bool format_new_record_name(char* out, size_t capacity, const char* file_name,
                            const struct tm& local);

// Writes the header block for `now` (local time) and the product version
// into `out`; returns its length, or 0 when it does not fit `capacity`.
size_t format_header_block(char* out, size_t capacity, int64_t now, const char* version);
// The same for a time already converted to local time (null: none).
size_t format_header_block(char* out, size_t capacity, const struct tm* local,
                           const char* version);

}  // namespace korvane
