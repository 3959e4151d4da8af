// Reading the store without changing it and without being led out of it:
// every open is relative to a directory descriptor, never follows a link,
// never blocks on a FIFO, and a record file is read only when it is a
// regular file with no other hard link (one could lead to a file outside).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace plog {

using korvane::unique_fd;

// Opens the log root; on failure prints why and returns an invalid handle.
unique_fd open_store_root(const char* root);

// Module directories of the root, sorted by name; `wanted` (when not
// empty) limits them to the named ones.
std::vector<std::string> list_modules(int root_fd, const std::vector<std::string>& wanted);

// Opens a module directory of the root (no link followed).
unique_fd open_module(int root_fd, const std::string& module);

// As open_module, saying on standard error why a module cannot be read.
unique_fd open_module_or_report(int root_fd, const std::string& module);

// Entry names of a module directory that are not directories, sorted.
std::vector<std::string> list_file_names(int module_fd);

enum class open_result { opened, skipped, failed };

// Opens a record file for reading and fills `st`. Links, non-regular
// files and hard-linked files are skipped with a note; other failures are
// reported. Both go to standard error as "plog: <module>/<name>: ...".
open_result open_record_file(int module_fd, const std::string& module, const std::string& name,
                             unique_fd* fd, struct stat* st, bool quiet_when_gone = false);

}  // namespace plog
