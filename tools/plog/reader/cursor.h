// Cursors: the place of one record in the store, as text a pipeline keeps.
//
//   plog1;m=power;f=power_battery_2026-03-01_101112.txt;o=4096;n=57;h=9c1f...;t=1772360000;s=0;i=1311;b=1772359990123456789
//
//   m, f   module and file name, bytes outside [A-Za-z0-9._-] as %XX
//   o, n   the record's offset in its file and its length in bytes
//   h      a 64-bit hash (FNV-1a's step over 8-byte words) of all of the
//          record's bytes: what tells a file that was rewritten in place
//          (or removed and made anew under the same name) from the file
//          the cursor was taken in, whatever part of the record changed
//          (an earlier plog's cursor hashes the first and last 64 bytes,
//          and is still read)
//   t, s   the record's time on the local calendar (local_seconds) and
//          where it comes from (time_source, as a number), which the
//          records after it without a header of their own take on
//   i, b   (optional) the file's inode number and its birth time in
//          nanoseconds since the epoch, where the file system keeps one:
//          what tells a file removed and made anew under the same name,
//          even with the same first records, from the one the cursor was
//          taken in (an inode number alone is soon used again)
//   c      (optional) 1: the record was shown cut (its writer died inside
//          it), so the CR LF a later writer closes it with belongs to it
//   p      (optional) a hash of all of the file's bytes up to the
//          record's end, in cursors of a store copy (--root): what tells
//          a copy of the same file, made again with a new inode (cp -a,
//          rsync -a, adb pull), from a file replaced on the device
//
// A file whose bytes at [o, o+n) still hash to h, and that is the same file
// by i and b where both are known (in a copy: by i and b, or else by p),
// goes on after them; any other file of that name is read from its start.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader/record_time.h"

namespace plog {

// What tells one file from another that took its name.
struct file_identity {
    bool known = false;
    uint64_t inode = 0;
    bool has_birth = false;
    int64_t birth_ns = 0;
};

// The identity of the file open at `fd`, whose status is `st`.
file_identity identity_of(int fd, const struct stat& st);

struct cursor {
    std::string module;
    std::string file;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t hash = 0;
    local_seconds time = 0;
    time_source source = time_source::header;
    file_identity identity;  // unknown in cursors of bundles and older cursors
    bool cut = false;        // the record was shown cut
    bool has_prefix = false;  // p: the hash of the file's bytes [0, offset + length)
    uint64_t prefix_hash = 0;
};

// The h of a record's bytes.
uint64_t record_hash(std::string_view bytes);

// The p of a file open at `fd`: the hash of its first `size` bytes (from
// `base` on); false when they cannot all be read.
bool prefix_hash_of(int fd, uint64_t size, uint64_t* hash, uint64_t base = 0);

// How a file whose identity differs from the cursor's is told.
enum class identity_rule {
    inode,  // the library's own store: another identity is another file
    bytes,  // a copy: the same file when its bytes up to the record agree (p)
};

// Whether the file open at `fd` (its bytes from `base` on), of identity
// `now` (null: not known), still holds the cursor's record: it is the same
// file where both identities are known (by `rule`), and its bytes at
// [offset, offset + length) give the hash.
bool file_holds_cursor(int fd, const cursor& c, uint64_t base = 0,
                       const file_identity* now = nullptr,
                       identity_rule rule = identity_rule::inode);

// Where reading goes on after the cursor's record in the file open at
// `fd`: right after it, or, after a record shown cut, past the CR LF a
// later writer closed it with (which is no record of its own).
uint64_t resume_offset(int fd, const cursor& c, uint64_t base = 0);

// The cursor as text; `out` is replaced.
void format_cursor(const cursor& c, std::string* out);

// The same in steps, for many records of one file: the file's part once
// (`out` replaced), then each record's place appended to a copy, then the
// file's identity.
void format_cursor_file(std::string_view module, std::string_view file, std::string* out);
void append_cursor_place(uint64_t offset, uint64_t length, uint64_t hash, local_seconds time,
                         time_source source, bool cut, std::string* out);
// The place written at `at`, which has CURSOR_PLACE_MAX bytes of room;
// returns the end.
inline constexpr size_t CURSOR_PLACE_MAX = 128;
char* write_cursor_place(char* at, uint64_t offset, uint64_t length, uint64_t hash,
                         local_seconds time, time_source source, bool cut = false);
void append_cursor_identity(const file_identity& identity, std::string* out);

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

// Replaces the cursor file with `cursors`, through a new file of a name of
// its own beside it, renamed over it: a collector stopped half-way keeps
// the old set whole, and two collectors of one cursor file never share a
// half-written one (the last to finish wins; both delivered their records).
bool write_cursor_file(const char* path, const std::vector<cursor>& cursors, std::string* problem);

}  // namespace plog
