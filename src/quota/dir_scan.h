// Directory scans of the quota passes, made relative to directory
// descriptors.
//
//   LOG_ROOT/            opened by its path; the root itself may be a link
//     <entry>            classified with AT_SYMLINK_NOFOLLOW
//     <module>/          opened with O_DIRECTORY | O_NOFOLLOW
//       <entry>          classified with AT_SYMLINK_NOFOLLOW, deleted with
//                        unlinkat on the descriptor that was scanned
//
// The log root is writable by every process, so nothing below it is ever
// reached through a symbolic link, and no deletion walks a path again: a
// module directory swapped for a link between a scan and a deletion cannot
// redirect the deletion. Working from descriptors also means no entry path
// is built, so no name is too long to be scanned.
#pragma once

#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

#include "platform/unique_fd.h"
#include "fs/directories.h"

namespace korvane {

// `total` + `size`, saturating: a total never wraps below a limit.
inline uint64_t add_size(uint64_t total, uint64_t size) {
    return size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

// "dir/name", only ever shown in a message, never used as a path. It
// always fits: `dir` is a path that was opened (shorter than PATH_MAX) and
// a name has at most NAME_MAX bytes.
class shown_entry {
  public:
    shown_entry(const char* dir, const char* name);
    const char* c_str() const { return text_; }

  private:
    char text_[PATH_MAX + 1 + NAME_MAX + 1];
};

// The messages of the scans that name an entry: "Get stat on" with its
// place number, and "Open Directory". Out of line, so that the entry path
// takes stack only while a message is written, not during every scan.
void log_stat_failure(const char* dir, const char* name, int err, int place);
void log_open_failure(const char* dir, const char* name, int err);

}  // namespace korvane
