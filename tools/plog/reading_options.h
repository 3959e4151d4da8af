// The options shared by the reading commands (show, follow, export).
#pragma once

#include <string>
#include <vector>

#include "record_time.h"

namespace plog {

enum option_flag : unsigned {
    OPT_ROOT = 1 << 0,
    OPT_MODULE = 1 << 1,
    OPT_FILE = 1 << 2,
    OPT_SINCE = 1 << 3,
    OPT_UNTIL = 1 << 4,
    OPT_GREP = 1 << 5,
    OPT_JSON = 1 << 6,
    OPT_OUTPUT = 1 << 7,
    OPT_TIMEZONE = 1 << 8,
};

struct reading_options {
    std::string root;  // the library's own root unless --root is given
    std::vector<std::string> modules;
    std::string file_prefix;
    bool has_since = false;
    bool has_until = false;
    local_seconds since = 0;
    local_seconds until = 0;
    std::string grep;
    bool json = false;
    std::string output;  // "-" for standard output
    std::string time_zone;  // --timezone, empty for this machine's

    bool has_window() const { return has_since || has_until; }

    // Whether a record written at some time from `earliest` to `latest`
    // (one instant for a record with a header) may lie in the window.
    bool in_window(local_seconds earliest, local_seconds latest) const {
        return (!has_since || latest >= since) && (!has_until || earliest <= until);
    }
};

// Reads `args` for `command`, accepting the options in `allowed`. Returns
// 0, or the exit status of a usage error (already reported). Times are
// read in the zone --timezone names, which becomes the process's own.
int parse_reading_options(const char* command, const std::vector<const char*>& args,
                          unsigned allowed, reading_options* options);

}  // namespace plog
