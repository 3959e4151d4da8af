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
// The writer prepares the log root with link_policy::follow and a module
// directory, relative to the root, with link_policy::no_follow.
unique_fd ensure_dir(int parent_fd, const char* name, const char* shown_path, link_policy links);

// Sets the mode of the open directory to 0777 when it is not that already.
// A change of mode takes the directory's inode lock exclusively, against
// every other writer's listing of it: its status is read first, which
// takes no lock.
void open_up_dir(int dir_fd);

// 1 directory, 0 regular file, -1 anything else or no status (links
// followed).
int is_dir(const char* path);

}  // namespace korvane
