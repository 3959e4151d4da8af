// Self-describing record texts for load and fault tests, and a reader for
// record files that finds every record in them and everything that is not
// one.
//
//   text    = "R" writer ":" sequence ":" length ":" checksum ":" payload
//   length  = decimal byte count of the whole text
//   checksum= FNV-1a (32 bit) of the payload, eight lower-case hex digits
//   payload = letters, digits, spaces and punctuation; never CR, LF or NUL
//
// A text cut short, two texts run together or a foreign text fails the
// length or the checksum test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvane_test {

struct record_id {
    uint32_t writer;
    uint32_t sequence;
};

// The text of record `sequence` of `writer`, `length` bytes long (longer
// when the fields alone need more). The payload is the same on every call.
std::string make_tagged_record(uint32_t writer, uint32_t sequence, size_t length);

// True when `text` is one whole tagged record; its writer and sequence go
// to `id`.
bool read_tagged_record(const std::string& text, record_id* id);

struct stored_record {
    std::string text;
    bool with_header;
};

// What a record file holds: its records in order, and a description of
// every byte run that is not [header block] text CR LF (a torn or
// interleaved record, a header block out of shape, a missing CR LF at the
// end). Texts are not checked here.
struct record_file_scan {
    std::vector<stored_record> records;
    std::vector<std::string> problems;
};
record_file_scan scan_record_file(const std::string& bytes);

// The tagged records found in a set of record files: how often each one
// is stored whole, and everything else (torn or foreign records, bytes out
// of shape), described with the file it was found in.
struct record_census {
    std::map<std::pair<uint32_t, uint32_t>, int> stored;
    std::vector<std::string> problems;
    void add_file(const std::string& bytes, const std::string& where);
    // Every regular file directly in `dir`.
    void add_dir(const std::string& dir);
    int count(uint32_t writer, uint32_t sequence) const;
};

// The whole content of an open file, read with pread.
std::string read_fd(int fd);

}  // namespace korvane_test
