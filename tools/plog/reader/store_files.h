// Reading the store without changing it and without being led out of it:
// every open is relative to a directory descriptor (the library's fs
// layer), never follows a link below the root, and a record file is
// opened only once its status, read without opening it, says it is a
// regular file with no other hard link (one could lead to a file outside;
// opening a device or a FIFO can have effects of its own).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace plog {

using korvane::unique_fd;

// Opens the log root, following a link only in the root's own path (the
// one the user named); on failure prints why and returns an invalid handle.
unique_fd open_store_root(const char* root);

// Module directories of the root, sorted by name; `wanted` (when not
// empty) limits them to the named ones. `error` (optional) gets an error
// number when the listing broke off.
std::vector<std::string> list_modules(int root_fd, const std::vector<std::string>& wanted,
                                      int* error = nullptr);

// Opens a module directory of the root (no link followed).
unique_fd open_module(int root_fd, const std::string& module);

// As open_module, saying on standard error why a module cannot be read.
unique_fd open_module_or_report(int root_fd, const std::string& module);

// Entry names of a module directory that are not directories, sorted.
std::vector<std::string> list_file_names(int module_fd, int* error = nullptr);

enum class open_result { opened, skipped, gone, failed };

// Why a file was skipped, for the notes and the export manifest.
struct open_note {
    const char* skipped = nullptr;  // "a link", "not a regular file", ...
    int error = 0;                  // the error of a failed open
    // Set by the caller: running out of descriptors is not reported, the
    // caller makes room and tries again.
    bool quiet_out_of_descriptors = false;
    // Set by the caller from its command's -q: a file passed over (a link,
    // a hard-linked file, ...) is not noted on standard error. Failures
    // still are.
    bool quiet_skips = false;
};

// Opens a record file for reading and fills `st`. A name gone meanwhile
// (a quota pass deleted it) is `gone`, quietly. Links, non-regular files
// and hard-linked files are skipped with a note on standard error (unless
// `note` asks for quiet skips), other
// failures reported, both as "plog: <module>/<name>: ...".
open_result open_record_file(int module_fd, const std::string& module, const std::string& name,
                             unique_fd* fd, struct stat* st, open_note* note = nullptr);

// Opens again a file read before, whose status was `was`: `gone` unless
// the name still leads to that very file.
open_result reopen_record_file(int module_fd, const std::string& name, const struct stat& was,
                               unique_fd* fd);

// `name` with control bytes and bytes that are not valid UTF-8 written as
// \xNN, for messages on a terminal.
std::string shown_name(const std::string& name);

}  // namespace plog
