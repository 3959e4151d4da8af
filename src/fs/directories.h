// The two directory primitives of the log store.
//
//   LOG_ROOT/                 "/data/plog", mode 0777
//     <module>/               one level below the root, mode 0777
//       <record files>.txt    nothing deeper is created or scanned
#pragma once

#include "platform/unique_fd.h"

namespace korvane {

enum class link_policy { follow, no_follow };

// Opens `name` relative to `parent_fd` (or a path, with AT_FDCWD) as a
// close-on-exec directory for listing; with link_policy::no_follow a
// symbolic link is refused. Invalid, with errno set, on failure.
unique_fd open_dir(int parent_fd, const char* name, link_policy links);

// Makes sure `name` (relative to `parent_fd`, or a path with AT_FDCWD) is a
// directory with mode 0777, creating only its last component. With
// link_policy::no_follow a symbolic link is "not a dir". Returns the opened
// directory, or an invalid handle after logging why (81, 86 or 92).
// `shown_path` is the path the messages name.
unique_fd ensure_dir_at(int parent_fd, const char* name, const char* shown_path,
                        link_policy links);

// 0 when `path` is a directory with mode 0777 on return, -1 otherwise.
// Paths below the log root (module directories) are never followed
// through a symbolic link; the log root itself may be.
int ensure_dir(const char* path);

// 1 directory, 0 regular file, -1 anything else or no status (links
// followed).
int is_dir(const char* path);

// True when `path` lies strictly below the log root.
bool is_below_log_root(const char* path);

}  // namespace korvane
