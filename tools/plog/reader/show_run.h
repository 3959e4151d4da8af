// show's merge, for show itself and for follow's first records (-n).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "reader/reading_options.h"

namespace plog {

// The files follow tracks at its start, each up to the size it was taken
// at: follow goes on from there, so the two meet without a gap or a repeat.
struct show_scope {
    struct file {
        std::string module;
        std::string name;
        uint64_t start;
    };
    std::vector<file> files;  // sorted by module, then name
};

// Prints the records `options` select, in time order (show). With `scope`,
// only its files, each up to its start, and no pager. A bundle's manifest
// completes `options.frame` (its zone and device).
int show_records(reading_options& options, const show_scope* scope);

}  // namespace plog
