// Value lookup in the event-ID settings file.
#pragma once

namespace korvane {

// The text of the last element carrying `key` as an attribute value, in
// the system-wide settings file when it is readable and in `path`
// otherwise. The result belongs to the calling thread and stays valid
// until its next lookup; null for a null or over-long key, a file that
// cannot be opened, or malformed XML.
const char* parse_xml(const char* path, const char* key);

// 1 when the key's value reads as a non-zero integer, 0 when it reads as
// zero (a missing key included), -1 when the lookup gives null.
int needed_collection(const char* key);

}  // namespace korvane
