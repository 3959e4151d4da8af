// The one walk of a store that every reading command sees it through: the
// modules of a root directory (staging directories passed over, as the
// library makes new directories under a staging name) and the record file
// names of the selected ones, or the files of an export bundle. show,
// follow's first records, status and export all list the store here, so
// they never disagree on what it holds.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "reader/bundle_reader.h"
#include "reader/reading_options.h"
#include "reader/store_files.h"

namespace plog {

struct walked_file {
    std::string name;
    // A bundle's file: where its bytes lie in the bundle's memory file.
    uint64_t base = 0;
    uint64_t size = 0;
    time_t modified = 0;
    long modified_nanoseconds = 0;
};

struct walked_module {
    std::string name;
    bool selected = false;  // --module names it, or no --module is given
    bool listed = false;    // selected, and its files were listed
    int error = 0;          // it cannot be opened or its listing broke off
    unique_fd fd;           // a directory store's module, while the walk holds it
    std::vector<std::string> all_names;  // every file name, before --file (sorted)
    std::vector<walked_file> files;      // the files --file selects
};

struct store_walk {
    enum class kind { directory, bundle, absent };
    kind kind = kind::absent;  // absent: no store yet where the library writes
    unique_fd root;            // a directory store's root
    unique_fd bundle_memory;   // a bundle's files, one after another
    manifest_frame manifest;   // a bundle's zone and device
    bool bundle_truncated = false;  // the bundle ended inside a member
    std::vector<walked_module> modules;  // every module, sorted by name
    int failures = 0;          // modules or listings that could not be read (said)
    size_t root_record_files = 0;  // record files (stamped names) in the root itself

    const walked_module* module(const std::string& name) const;
    // Whether the store holds the file (of a module whose files were listed).
    bool holds_file(const std::string& module, const std::string& name) const;
};

// Walks the store `options` names (--root, a bundle or the library's own
// root), keeping at most `open_modules` module directories open for the
// caller. False when it cannot be read at all (said why).
bool walk_store(const reading_options& options, size_t open_modules, store_walk* walk);

}  // namespace plog
