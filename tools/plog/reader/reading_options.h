// The options of the reading commands (show, follow, export, status and
// those built on the reader core), with journalctl's names and meanings
// where the two overlap. Each option is one row of a table (spelling,
// value, help, setter; reading_options.cpp); a command accepts the rows
// whose flag its own row names (commands.h), and --help is made from the
// same rows, so help and what is accepted cannot disagree.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "reader/failure.h"
#include "reader/output_form.h"
#include "reader/record_order.h"
#include "reader/record_time.h"
#include "reader/text_matcher.h"
#include "reader/time_frame.h"

namespace plog {

enum option_flag : unsigned {
    OPT_ROOT = 1 << 0,
    OPT_MODULE = 1 << 1,
    OPT_FILE = 1 << 2,
    OPT_SINCE = 1 << 3,
    OPT_UNTIL = 1 << 4,
    OPT_GREP = 1 << 5,
    OPT_JSON = 1 << 6,         // --json (status's only form)
    OPT_OUTPUT_FILE = 1 << 7,  // export's -o FILE
    OPT_LINES = 1 << 8,
    OPT_REVERSE = 1 << 9,
    OPT_FORMAT = 1 << 10,      // show's and follow's -o FORMAT
    OPT_PAGER = 1 << 11,       // --no-pager
    OPT_CURSOR = 1 << 12,
    OPT_TIMEZONE = 1 << 13,    // --timezone and --utc
    OPT_DEVICE = 1 << 14,
    OPT_FOLLOW = 1 << 15,      // show -f: follow
    OPT_PAGER_END = 1 << 16,   // show -e: the pager starts at the end
    OPT_QUIET = 1 << 17,       // -q
    OPT_BUNDLE = 1 << 18,      // --root DIR|BUNDLE: a command that also reads bundles
    OPT_BUCKET = 1 << 19,      // stats' and report's --bucket WIDTH
    OPT_PAGE_FILE = 1 << 20,   // report's -o FILE
    OPT_DISK_USAGE = 1 << 21,  // show --disk-usage
};

// What the reading commands share, the selection first.
inline constexpr unsigned OPT_SELECTION =
    OPT_ROOT | OPT_MODULE | OPT_FILE | OPT_SINCE | OPT_UNTIL | OPT_GREP | OPT_TIMEZONE | OPT_QUIET;

struct reading_options {
    std::string root;  // the library's own root unless --root is given
    bool root_given = false;
    std::vector<std::string> modules;
    std::vector<std::string> file_prefixes;  // --file: names starting with any of them
    bool has_since = false;
    bool has_until = false;
    local_seconds since = 0;
    local_seconds until = 0;
    std::vector<std::string> greps;
    case_mode grep_case = case_mode::smart;
    std::unique_ptr<text_matcher> matcher;  // compiled --grep patterns
    output_form form = output_form::short_form;
    bool json = false;  // a JSON form
    int64_t lines = -1;  // -n: the last N of the selection; -1 when not given
    bool reverse = false;
    bool pager = true;
    bool pager_end = false;  // -e
    bool follow = false;     // show -f
    bool quiet = false;      // -q: no notes about entries passed over
    bool disk_usage = false;  // --disk-usage: what the record files take up, and no records
    std::vector<std::string> output_fields;  // --output-fields: the JSON keys kept (all when empty)
    std::string after_cursor;
    std::string cursor_file;
    std::string output;  // export's -o: "-" for standard output
    std::string time_zone;  // --timezone, empty for this machine's
    std::string since_text, until_text;  // as given, read by read_time_window()
    time_frame frame;  // the zone and device records are placed with
    int64_t bucket = 0;     // --bucket in seconds; 0 to choose by the span

    bool has_window() const { return has_since || has_until; }

    // Whether a record written at some time from `earliest` to `latest`
    // (one instant for a record with a header) may lie in the window.
    bool in_window(local_seconds earliest, local_seconds latest) const {
        return may_lie_in_window(earliest, latest, has_since, since, has_until, until);
    }

    // Whether --file selects a file named `name`.
    bool file_selects(const std::string& name) const {
        if (file_prefixes.empty()) return true;
        for (const std::string& prefix : file_prefixes) {
            if (name.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }
};

// One option, as the table holds it.
enum class takes { nothing, value, optional_value };
struct option_row {
    const char* name;         // "--lines"
    char short_name;          // 'n', or 0
    option_flag flag;         // what a command's row accepts it by
    takes value;
    const char* value_name;   // "N" in the help, or nullptr
    const char* help;         // its help: lines of at most 52 columns
    // Takes the option's value (nullptr when it has none); 0, or false
    // after setting `problem`.
    bool (*set)(const char* value, reading_options* options, std::string* problem);
};

// Every option of the reading commands, in the order --help lists them.
const std::vector<option_row>& option_rows();

// Why `command` refuses an option of `flag` it does not take, when there
// is more to say than that it does not take it (nullptr otherwise).
const char* refusal_text(const char* command, option_flag flag);

// Reads `args` for `command`, accepting the options in `allowed`. Returns
// 0, or the exit status of a usage error (already reported). Times are
// read in the zone --timezone names, which becomes the process's own.
int parse_reading_options(const char* command, const std::vector<const char*>& args,
                          unsigned allowed, reading_options* options);

// Reads --since and --until in the zone in use (in UTC under --utc), as
// parse_reading_options() does; again once a bundle's zone is taken.
// Returns 0, or the exit status of a usage error (already reported).
int read_time_window(const char* command, reading_options* options);

// Takes a bundle manifest's zone and device (empty when it names none)
// where the command line named none: its times are then read in that
// zone. A zone this machine does not know is said and left unknown.
// Returns 0, or the exit status of a usage error (--utc with no zone).
int use_bundle_frame(const char* command, const char* bundle, const std::string& zone,
                     const std::string& device, reading_options* options);

}  // namespace plog
