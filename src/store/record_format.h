// The record-file format: file names and the header block.
//
//   record file   = { record }
//   record        = [ header block ] text CR LF
//   header block  = CR LF "YYYY-MM-DD HH:MM:SS" CR LF product-version CR LF
//   file name     = [ file_name "_" ] "YYYY-MM-DD_HHMMSS" ".txt"
//
// Pure functions of their inputs: the clock comes in as a parameter.
#pragma once

#include <stddef.h>
#include <time.h>

namespace korvane {

// Length of the stamp "YYYY-MM-DD_HHMMSS" + ".txt" behind a prefix and "_".
inline constexpr size_t NEW_NAME_SUFFIX_LENGTH = 22;

// Capacity of the header block, terminating zero included.
inline constexpr size_t HEADER_BLOCK_CAPACITY = 512;

// Writes the name of a new record file started at `now` (local time) into
// `out`: file_name + "_" + stamp + ".txt", or stamp + ".txt" when
// `file_name` is null or empty. Returns false, with `out` unusable, when
// the name does not fit `capacity`.
bool format_new_record_name(char* out, size_t capacity, const char* file_name, time_t now);

// Writes the header block for `now` (local time) and the product version
// into `out`; returns its length, or 0 when it does not fit `capacity`.
size_t format_header_block(char* out, size_t capacity, time_t now, const char* version);

}  // namespace korvane
