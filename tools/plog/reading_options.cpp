/*
 * Turns a reading command's arguments into reading_options, accepting just the options whose bits
 * are set in `allowed`. parse_reading_options() first collects values, then settles what depends
 * on several of them: the time zone, the --since and --until window, the output form and the
 * compiled patterns. For a bundle, use_bundle_frame() runs later with the manifest's zone and
 * reads the window again from the kept texts. Choosing a zone changes the process's local time, so
 * it has to precede any reading of times. Functions with a status return 0, or print the problem
 * and return EXIT_USAGE.
 */
#include "reading_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bundle_reader.h"
#include "paths.h"
#include "record_output.h"
#include "stats_rules.h"
#include "time_value.h"
#include "time_zone.h"

namespace plog {
namespace {

constexpr int EXIT_USAGE = 2;

// Returns the exit status, so a caller can report and leave in one statement.
int usage(const char* command, const std::string& problem) {
    fprintf(stderr, "plog %s: %s\n(see plog %s --help)\n", command, problem.c_str(), command);
    return EXIT_USAGE;
}

// An optional value counts only when attached with "=": --case-sensitive no leaves "no" as an
// argument of its own.
enum class takes { nothing, value, optional_value };

struct option_name {
    const char* name;
    // 0 when the option has no short form.
    char short_name;
    // Several options may share a bit: whoever allows OPT_TIMEZONE gets both --timezone and --utc.
    option_flag flag;
    takes value;
};

// The first allowed entry that fits wins. --output and -o stand here twice, as a form and as a
// file, and the command's `allowed` bits pick the meaning.
const option_name OPTIONS[] = {
    {"--root", 0, OPT_ROOT, takes::value},
    {"--module", 0, OPT_MODULE, takes::value},
    {"--file", 0, OPT_FILE, takes::value},
    {"--since", 'S', OPT_SINCE, takes::value},
    {"--until", 'U', OPT_UNTIL, takes::value},
    {"--grep", 'g', OPT_GREP, takes::value},
    {"--case-sensitive", 0, OPT_GREP, takes::optional_value},
    {"--json", 0, OPT_JSON, takes::nothing},
    {"--lines", 'n', OPT_LINES, takes::value},
    {"--reverse", 'r', OPT_REVERSE, takes::nothing},
    {"--output", 'o', OPT_FORMAT, takes::value},
    {"--no-pager", 0, OPT_PAGER, takes::nothing},
    {"--after-cursor", 0, OPT_CURSOR, takes::value},
    {"--cursor-file", 0, OPT_CURSOR, takes::value},
    {"--output", 'o', OPT_OUTPUT_FILE, takes::value},
    {"--timezone", 0, OPT_TIMEZONE, takes::value},
    {"--utc", 0, OPT_TIMEZONE, takes::nothing},
    {"--device", 0, OPT_DEVICE, takes::value},
    {"--bucket", 0, OPT_BUCKET, takes::value},
};

struct form_name {
    const char* name;
    output_form form;
};

// Read in both directions: from a typed name to a form, and back in output_form_name().
const form_name FORMS[] = {
    {"short", output_form::short_form},
    {"cat", output_form::cat},
    {"json", output_form::json},
    {"json-pretty", output_form::json_pretty},
};

// Finds the option `arg` names among the allowed ones; `inline_value` is
// set to what follows "=" (long) or the letter (short), if anything.
const option_name* find_option(const char* arg, unsigned allowed, const char** inline_value) {
    *inline_value = nullptr;
    for (const option_name& o : OPTIONS) {
        if (!(allowed & o.flag)) continue;
        size_t length = strlen(o.name);
        // The character after the name must end it or be "=", so --jsonx is not taken for --json.
        if (strncmp(arg, o.name, length) == 0 && (arg[length] == '\0' || arg[length] == '=')) {
            if (arg[length] == '=') *inline_value = arg + length + 1;
            return &o;
        }
        if (o.short_name && arg[0] == '-' && arg[1] == o.short_name) {
            // "-n5" carries its value, while "-n" leaves it to the next argument.
            if (arg[2] != '\0') {
                // Short options cannot be joined: "-rx" finds no entry and ends as an unknown
                // argument.
                if (o.value == takes::nothing) continue;
                *inline_value = arg + 2;
            }
            return &o;
        }
    }
    return nullptr;
}

bool read_count(const char* text, int64_t* out) {
    char* end = nullptr;
    // strtoll() sets errno on overflow but does not clear it, so an old error would look like a
    // new one.
    errno = 0;
    long long n = strtoll(text, &end, 10);
    // Refuses overflow, empty text, trailing characters as in "10x", and a leading sign, so "-0"
    // and "+5" fail too.
    if (errno != 0 || end == text || *end != '\0' || n < 0 || text[0] == '-' || text[0] == '+') {
        return false;
    }
    *out = n;
    return true;
}

// A system time on the UTC calendar: what times typed under --utc are read on.
local_seconds utc_calendar(time_t t) { return static_cast<local_seconds>(t); }

int utc_needs_zone(const char* command) {
    return usage(command, "--utc needs the zone the store's times were written in: give "
                          "--timezone ZONE");
}

// The zone of the store's times when the command line or the store says
// it: --timezone, or this machine's own for the library's own store.
void settle_frame(reading_options* options) {
    // The frame stays unknown when --root names another directory and no --timezone is given. The
    // two roots are compared as given, so another spelling of the same directory counts as a
    // different one.
    time_frame& frame = options->frame;
    if (!options->time_zone.empty()) {
        frame.zone_known = true;
        // The leading ':' that TZ allows is no part of the name shown.
        frame.zone = options->time_zone[0] == ':' ? options->time_zone.substr(1) : options->time_zone;
    } else if (!options->root_given || options->root == korvane::log_root_path()) {
        frame.zone_known = true;
        frame.zone = local_zone_name();
    }
}

}  // namespace

// Can run twice, before and after a bundle's zone is known. It works from since_text and
// until_text, so the second run does not build on the first one's results.
int read_time_window(const char* command, reading_options* options) {
    bool utc = options->frame.utc;
    // Under --utc "today" and "14:30" are read on the UTC calendar, otherwise on the zone now in
    // force.
    const time_context clock{time(nullptr), utc ? utc_calendar : to_local_seconds};
    // Cleared first so that nothing remains from an earlier run.
    options->has_since = options->has_until = false;
    for (bool since : {true, false}) {
        const std::string& text = since ? options->since_text : options->until_text;
        if (text.empty()) continue;
        local_seconds* t = since ? &options->since : &options->until;
        std::string problem;
        if (!parse_time_value(text.c_str(), clock, t, &problem)) {
            return usage(command, std::string(since ? "--since: " : "--until: ") + problem);
        }
        // A time read in UTC is an instant: put it on the store's wall clock.
        if (utc) *t = to_local_seconds(static_cast<time_t>(*t));
        (since ? options->has_since : options->has_until) = true;
    }
    // Equal ends are allowed.
    if (options->has_since && options->has_until && options->since > options->until) {
        return usage(command, "--since " + format_local_seconds(options->since) +
                                  " is after --until " + format_local_seconds(options->until));
    }
    return 0;
}

// To be called after parse_reading_options(), once the manifest has been read. What the command
// line says wins: the manifest's device and zone only fill gaps.
int use_bundle_frame(const char* command, const char* bundle, const std::string& zone,
                     const std::string& device, reading_options* options) {
    time_frame& frame = options->frame;
    if (frame.device.empty()) frame.device = device;
    if (options->time_zone.empty() && !zone.empty()) {
        if (use_time_zone(zone.c_str())) {
            frame.zone_known = true;
            frame.zone = zone;
            // The local zone has just changed, so the limits worked out earlier may be off and are
            // computed again.
            int status = read_time_window(command, options);
            if (status != 0) return status;
        } else {
            fprintf(stderr, "plog: %s: the manifest's time zone %s is not known here; times are "
                            "shown as written (--timezone names another)\n",
                    bundle, zone.c_str());
        }
    }
    // The check that parsing put off for bundles: the manifest gave no usable zone either.
    if (frame.utc && !frame.zone_known) return utc_needs_zone(command);
    return 0;
}

const char* output_form_name(output_form form) {
    for (const form_name& f : FORMS) {
        if (f.form == form) return f.name;
    }
    // Fallback for a form that the table does not list.
    return "short";
}

int parse_reading_options(const char* command, const std::vector<const char*>& args,
                          unsigned allowed, reading_options* options) {
    options->root = korvane::log_root_path();
    for (size_t i = 0; i < args.size(); ++i) {
        const char* inline_value = nullptr;
        const option_name* option = find_option(args[i], allowed, &inline_value);
        if (!option) {
            // An option outside `allowed` looks unknown, so this case gets a message of its own.
            // Comparing prefixes also catches "--until=..." and "-U...".
            if ((strncmp(args[i], "--until", 7) == 0 || strncmp(args[i], "-U", 2) == 0) &&
                strcmp(command, "follow") == 0) {
                return usage(command, "--until has no place here: follow prints records as they "
                                      "land, until interrupted (show --until reads up to a time)");
            }
            return usage(command, std::string("unknown argument ") + args[i]);
        }
        const char* value = inline_value;
        if (option->value == takes::value && !value) {
            if (i + 1 >= args.size()) return usage(command, std::string(option->name) + " needs a value");
            // The next argument is taken whatever it looks like, so "--grep --json" searches for
            // "--json".
            value = args[++i];
        }
        // An inline value on a plain switch, as in --json=x, is refused, not ignored.
        if (option->value == takes::nothing && value) {
            return usage(command, std::string(option->name) + " takes no value");
        }
        // The long name stands for the short form as well, so each option needs one branch.
        std::string name = option->name;
        if (name == "--root") {
            options->root = value;
            options->root_given = true;
        } else if (name == "--module") {
            // Modules, files and patterns add up when repeated; for other options with a value the
            // last one counts.
            options->modules.emplace_back(value);
        } else if (name == "--file") {
            options->file_prefixes.emplace_back(value);
        } else if (name == "--grep") {
            options->greps.emplace_back(value);
        } else if (name == "--case-sensitive") {
            // Given without a value it means yes.
            if (!value || strcmp(value, "yes") == 0 || strcmp(value, "true") == 0) {
                options->grep_case = case_mode::sensitive;
            } else if (strcmp(value, "no") == 0 || strcmp(value, "false") == 0) {
                options->grep_case = case_mode::insensitive;
            } else {
                return usage(command, std::string("--case-sensitive is yes or no, not ") + value);
            }
        } else if (name == "--json") {
            options->form = output_form::json;
        } else if (name == "--lines") {
            if (!read_count(value, &options->lines)) {
                return usage(command, std::string("-n takes a count of records, not ") + value);
            }
        } else if (name == "--reverse") {
            options->reverse = true;
        } else if (name == "--no-pager") {
            options->pager = false;
        } else if (name == "--after-cursor") {
            options->after_cursor = value;
        } else if (name == "--cursor-file") {
            options->cursor_file = value;
        } else if (name == "--output" && option->flag == OPT_FORMAT) {
            // Both --output entries have the same name, so the flag tells a form from a file.
            bool known = false;
            for (const form_name& f : FORMS) {
                if (strcmp(value, f.name) == 0) {
                    options->form = f.form;
                    known = true;
                }
            }
            if (!known) {
                return usage(command, std::string("-o takes short, cat, json or json-pretty, not ") + value);
            }
        } else if (name == "--output") {
            options->output = value;
        } else if (name == "--bucket") {
            if (!read_bucket_width(value, &options->bucket)) {
                return usage(command, std::string("--bucket takes a width such as 10m, 1h or 1d, not ") + value);
            }
        } else if (name == "--timezone") {
            options->time_zone = value;
        } else if (name == "--utc") {
            options->frame.utc = true;
        } else if (name == "--device") {
            options->frame.device = value;
        } else if (name == "--since") {
            // Kept as text, because --timezone or --utc may still follow and would change what it
            // means.
            options->since_text = value;
        } else if (name == "--until") {
            options->until_text = value;
        }
    }
    // Times are the store's wall clock: read them in its zone, "now" too.
    if (!options->time_zone.empty() && !use_time_zone(options->time_zone.c_str())) {
        return usage(command, "unknown time zone " + options->time_zone);
    }
    settle_frame(options);
    // A bundle's zone is known once it is read (use_bundle_frame()).
    bool bundle = options->root_given && is_bundle_path(options->root.c_str());
    // A bundle may still bring its zone, so the refusal waits for use_bundle_frame().
    if (options->frame.utc && !options->frame.zone_known && !bundle) return utc_needs_zone(command);
    // For a bundle this run is provisional, but a malformed time is already refused here.
    int status = read_time_window(command, options);
    if (status != 0) return status;
    if ((allowed & OPT_OUTPUT_FILE) && options->output.empty()) {
        return usage(command, "-o FILE is needed (-o - for standard output)");
    }
    // Worked out after the loop, since a later option can replace the form: "--json -o cat" ends
    // as cat.
    options->json = options->form == output_form::json || options->form == output_form::json_pretty;
    if (options->json && !json_supported()) {
        return usage(command, std::string("-o ") + output_form_name(options->form) +
                                  " (--json) is not part of this build of plog");
    }
    if (!options->after_cursor.empty() && !options->cursor_file.empty()) {
        return usage(command, "--after-cursor and --cursor-file exclude each other");
    }
    // Made even without --grep; it then has no patterns and accepts every record, so readers need
    // no null check.
    options->matcher = std::make_unique<text_matcher>();
    std::string problem;
    if (!options->matcher->compile(options->greps, options->grep_case, &problem)) {
        return usage(command, problem);
    }
    return 0;
}

}  // namespace plog
