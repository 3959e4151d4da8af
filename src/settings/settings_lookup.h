// Value lookup in the event-ID settings file.
#pragma once

#include <stddef.h>

namespace korvane {

inline constexpr size_t SETTINGS_KEY_CAPACITY = 256;
inline constexpr size_t SETTINGS_VALUE_MAX = 256;

// The text of the last element carrying `key` as an attribute value, in
// the system-wide settings file when it can be opened and in `path`
// otherwise. The result belongs to the calling thread and stays readable
// for the life of the process (even after that thread exits); the next
// lookup on that thread, or on a later thread reusing its buffer, changes
// it. Null for a null or over-long key, a file that cannot be opened, or
// malformed XML.
const char* parse_xml(const char* path, const char* key);

// 1 when the key's value reads as a non-zero integer, 0 when it reads as
// zero (a missing key included), -1 when the lookup gives null.
int needed_collection(const char* key);

// One key of a lookup that reads several keys in one go.
struct setting_query {
    const char* key;
    bool answered;  // false where parse_xml(path, key) would give null
    char value[SETTINGS_VALUE_MAX + 1];
};

inline constexpr size_t MAX_SETTING_QUERIES = 2;

// Answers up to MAX_SETTING_QUERIES keys from one open and one parse of
// the settings file, each exactly as its own parse_xml(path, key) would:
// the same file choice, the same captured text, and on standard output
// what that many lookups print. Every key's value comes from the same
// version of the file.
void lookup_settings(const char* path, setting_query* queries, size_t count);

}  // namespace korvane
