// JSON strings written directly, for the texts that are valid UTF-8 (all
// but a few): the bytes the serializer would write, without building a
// JSON value per string.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

namespace plog {

// Room a text needs escaped: "\u00XX" for a control byte is the most.
inline constexpr size_t JSON_ESCAPED_MAX = 6;

// Writes `text` at `at` as the inside of a JSON string (without the
// quotes), escaped the way nlohmann-json's dump() escapes it (no ASCII
// forcing); `at` has room for JSON_ESCAPED_MAX bytes per byte of `text`.
// Returns the end, or nullptr when `text` is not strict UTF-8 (no overlong
// forms, no surrogates, nothing past U+10FFFF).
char* write_json_text(char* at, std::string_view text);

// The same for any bytes: each run that is not UTF-8 is written as U+FFFD
// by nlohmann-json's replacement rule (the longest start of a sequence
// that could still have become valid, else one byte, is one U+FFFD).
char* write_json_text_replacing(char* at, std::string_view text);

// A JSON string, quotes included, of any bytes (names need not be UTF-8):
// each run that is not UTF-8 as U+FFFD.
std::string json_quoted(std::string_view text);

}  // namespace plog
