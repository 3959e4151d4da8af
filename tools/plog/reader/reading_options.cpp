/*
 * Turns the arguments of a reading command into one reading_options. Each argument is looked up in
 * a table whose rows carry a flag and a setter, and the command's `allowed` mask picks the rows it
 * accepts. The setters store a value or check its form; what depends on several options waits
 * until all are read. Then the zone is settled, the time window is read in it, and the output and
 * the patterns are checked. A bundle's zone comes later, through use_bundle_frame(), which reads
 * the window a second time.
 */
#include "reader/reading_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "reader/bundle_reader.h"
#include "paths.h"
#include "reader/stats_rules.h"
#include "reader/time_value.h"
#include "reader/time_zone.h"
#include "reader/wall_clock.h"

namespace plog {

namespace {

// -n without a count, as journalctl reads it.
constexpr int64_t DEFAULT_LINES = 10;

// One table serves both directions, so the name output_form_name() gives for a form is one that
// read_output_form() takes back.
struct form_name {
    const char* name;
    output_form form;
};

const form_name FORMS[] = {
    {"short", output_form::short_form},
    {"short-iso", output_form::short_iso},
    {"short-precise", output_form::short_precise},
    {"cat", output_form::cat},
    {"json", output_form::json},
    {"json-pretty", output_form::json_pretty},
};

bool read_count(const char* text, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    // strtoll() tells an overflow through errno, which it does not clear itself, so an old error
    // would refuse a good count.
    long long n = strtoll(text, &end, 10);
    // The sign is tested as text because "-0" and "+5" would pass the test on the number. 0 is a
    // valid count, and `out` is left alone on failure.
    if (errno != 0 || end == text || *end != '\0' || n < 0 || text[0] == '-' || text[0] == '+') {
        return false;
    }
    *out = n;
    return true;
}

// The setters, one per option.
bool set_root(const char* v, reading_options* o, std::string*) {
    o->root = v;
    // The path alone cannot tell a typed root from the default, which is put in before the options
    // are read.
    o->root_given = true;
    return true;
}
bool set_module(const char* v, reading_options* o, std::string*) {
    o->modules.emplace_back(v);
    return true;
}
bool set_file(const char* v, reading_options* o, std::string*) {
    o->file_prefixes.emplace_back(v);
    return true;
}
bool set_since(const char* v, reading_options* o, std::string*) {
    // Kept as text: --timezone or --utc may still follow on the command line, and both change
    // which time it means.
    o->since_text = v;
    return true;
}
bool set_until(const char* v, reading_options* o, std::string*) {
    o->until_text = v;
    return true;
}
bool set_grep(const char* v, reading_options* o, std::string*) {
    o->greps.emplace_back(v);
    return true;
}
bool set_case(const char* v, reading_options* o, std::string* problem) {
    // A bare --case-sensitive arrives as a null value and means yes.
    if (!v || strcmp(v, "yes") == 0 || strcmp(v, "true") == 0) {
        o->grep_case = case_mode::sensitive;
    } else if (strcmp(v, "no") == 0 || strcmp(v, "false") == 0) {
        o->grep_case = case_mode::insensitive;
    } else {
        *problem = std::string("--case-sensitive is yes or no, not ") + v;
        return false;
    }
    return true;
}
bool set_timezone(const char* v, reading_options* o, std::string*) {
    o->time_zone = v;
    return true;
}
bool set_utc(const char*, reading_options* o, std::string*) {
    o->frame.utc = true;
    return true;
}
bool set_device(const char* v, reading_options* o, std::string*) {
    o->frame.device = v;
    return true;
}
bool set_lines(const char* v, reading_options* o, std::string* problem) {
    if (!v) {
        o->lines = DEFAULT_LINES;
        return true;
    }
    if (read_count(v, &o->lines)) return true;
    *problem = std::string("-n takes a count of records, not ") + v;
    return false;
}
bool set_reverse(const char*, reading_options* o, std::string*) {
    o->reverse = true;
    return true;
}
bool set_form(const char* v, reading_options* o, std::string* problem) {
    if (read_output_form(v, &o->form)) return true;
    *problem = std::string("-o takes short, short-iso, short-precise, cat, json or json-pretty, not ") + v;
    return false;
}
// The keys of the JSON forms (record_json.cpp), for --output-fields.
const char* const JSON_FIELDS[] = {"module", "file",    "offset",  "cursor",     "time",
                                   "time_source", "version", "text", "cut", "instant",
                                   "instant_us", "time_zone", "device"};

// The same keys stand in JSON_FIELDS and in the message below, so a new key has to go into both.
bool set_output_fields(const char* v, reading_options* o, std::string* problem) {
    std::string list = v;
    // `at` may equal the size, so that an empty last field is seen and refused: "time," gives
    // "time", then at = 5 and an empty field. Plain "time" ends with at = 5 past its size of 4.
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string field = list.substr(at, end - at);
        at = end + 1;
        bool known = false;
        for (const char* name : JSON_FIELDS) known = known || field == name;
        if (!known) {
            *problem = "--output-fields: \"" + field + "\" is no key of the JSON forms (module, file, "
                       "offset, cursor, time, time_source, version, text, cut, instant, instant_us, "
                       "time_zone, device)";
            return false;
        }
        // Fields add up over several --output-fields, and one named twice is kept twice.
        o->output_fields.push_back(field);
    }
    return true;
}
bool set_disk_usage(const char*, reading_options* o, std::string*) {
    o->disk_usage = true;
    return true;
}
bool set_json(const char*, reading_options* o, std::string*) {
    // This writes the same field as -o does, so the later of the two on the command line wins.
    o->form = output_form::json;
    return true;
}
bool set_output_file(const char* v, reading_options* o, std::string*) {
    o->output = v;
    return true;
}
bool set_bucket(const char* v, reading_options* o, std::string* problem) {
    if (read_bucket_width(v, &o->bucket)) return true;
    *problem = std::string("--bucket takes a width such as 10m, 1h or 1d, not ") + v;
    return false;
}
bool set_no_pager(const char*, reading_options* o, std::string*) {
    o->pager = false;
    return true;
}
bool set_pager_end(const char*, reading_options* o, std::string*) {
    o->pager_end = true;
    return true;
}
bool set_follow(const char*, reading_options* o, std::string*) {
    o->follow = true;
    return true;
}
bool set_quiet(const char*, reading_options* o, std::string*) {
    o->quiet = true;
    return true;
}
bool set_after_cursor(const char* v, reading_options* o, std::string*) {
    o->after_cursor = v;
    return true;
}
bool set_cursor_file(const char* v, reading_options* o, std::string*) {
    o->cursor_file = v;
    return true;
}

// Names may repeat: --root, --output and --json each have rows with different flags, setters or
// help texts. find_option() takes the first row whose flag the command allows, so a command should
// allow only one flag of such a group; with two, the later row would never be reached.
const std::vector<option_row> OPTIONS = {
    {"--root", 0, OPT_BUNDLE, takes::value, "DIR|BUNDLE",
     "a store anywhere (a copy pulled from a device), or\n"
     "an export bundle read as it is; default: the\n"
     "library's log root", set_root},
    {"--root", 0, OPT_ROOT, takes::value, "DIR",
     "a store anywhere (a copy pulled from a device);\n"
     "default: the library's log root", set_root},
    {"--module", 'u', OPT_MODULE, takes::value, "M", "only module M (several: any of them)", set_module},
    {"--file", 0, OPT_FILE, takes::value, "PREFIX",
     "only files whose names start with PREFIX (several:\nany of them)", set_file},
    {"--since", 'S', OPT_SINCE, takes::value, "T", "records at T or later", set_since},
    {"--until", 'U', OPT_UNTIL, takes::value, "T", "records at T or earlier", set_until},
    {"--grep", 'g', OPT_GREP, takes::value, "PATTERN",
     "records whose text matches the regular expression\n"
     "(PCRE2); case-insensitive unless PATTERN has an\n"
     "upper-case letter; several --grep: any of them", set_grep},
    {"--case-sensitive", 0, OPT_GREP, takes::optional_value, "yes|no",
     "force the case rule of --grep", set_case},
    {"--timezone", 0, OPT_TIMEZONE, takes::value, "ZONE",
     "the zone of the device's wall clock (Europe/Berlin);\n"
     "default: this machine's for the library's own\n"
     "store, a bundle's manifest's for a bundle, none\n"
     "known for another --root DIR", set_timezone},
    {"--utc", 0, OPT_TIMEZONE, takes::nothing, nullptr,
     "show times in UTC and read T in UTC (needs the zone)", set_utc},
    {"--device", 0, OPT_DEVICE, takes::value, "ID",
     "the device the records came from, for the JSON\n"
     "forms and export's manifest; default: a bundle's\n"
     "manifest's", set_device},
    {"--lines", 'n', OPT_LINES, takes::optional_value, "N",
     "only the last N records of the selection (10\nwithout N)", set_lines},
    {"--reverse", 'r', OPT_REVERSE, takes::nothing, nullptr,
     "newest first (with -n: the N newest)", set_reverse},
    {"--output", 'o', OPT_FORMAT, takes::value, "FORMAT", "short, short-iso, short-precise, cat, json,\njson-pretty (below)",
     set_form},
    {"--json", 0, OPT_FORMAT, takes::nothing, nullptr, "-o json", set_json},
    {"--output-fields", 0, OPT_FORMAT, takes::value, "KEY,...",
     "the JSON forms keep only these keys", set_output_fields},
    {"--disk-usage", 0, OPT_DISK_USAGE, takes::nothing, nullptr,
     "what the record files take up in the file system\n(of the modules selected), and no records",
     set_disk_usage},
    {"--json", 0, OPT_JSON, takes::nothing, nullptr, "the same as one JSON object", set_json},
    {"--output", 'o', OPT_OUTPUT_FILE, takes::value, "FILE|-",
     "where the bundle goes; - for standard output (never\na terminal)", set_output_file},
    {"--output", 'o', OPT_PAGE_FILE, takes::value, "FILE|-",
     "where the page goes; - for standard output", set_output_file},
    {"--bucket", 0, OPT_BUCKET, takes::value, "WIDTH",
     "30s, 10m, 1h, 1d, 1w (a count and a unit);\n"
     "default: chosen by the span, at most 60 buckets", set_bucket},
    {"--follow", 'f', OPT_FOLLOW, takes::nothing, nullptr, "plog follow: new records as they land",
     set_follow},
    {"--no-pager", 0, OPT_PAGER, takes::nothing, nullptr,
     "never page; on a terminal show pages through\n"
     "$PAGER, else less (LESS=FRXK unless LESS is set)", set_no_pager},
    {"--pager-end", 'e', OPT_PAGER_END, takes::nothing, nullptr,
     "start the pager at the end (the newest records)", set_pager_end},
    {"--after-cursor", 0, OPT_CURSOR, takes::value, "C",
     "only records after cursor C (a JSON record's\n\"cursor\")", set_after_cursor},
    {"--cursor-file", 0, OPT_CURSOR, takes::value, "F",
     "resume where the last run with F stopped (below)", set_cursor_file},
    {"--quiet", 'q', OPT_QUIET, takes::nothing, nullptr,
     "no notes about entries passed over (links, other\nhard links, devices)", set_quiet},
};

// Why a command does not take an option, for a clearer message than that it is no option there. A
// row forbids nothing by itself: it is read only when the command's `allowed` mask lacks the flag.
// It speaks for every option of that flag, so the OPT_CURSOR row covers both --after-cursor and
// --cursor-file.
struct refusal {
    const char* command;
    option_flag flag;
    const char* text;
};

const refusal REFUSALS[] = {
    {"follow", OPT_UNTIL,
     "--until has no place here: follow prints records as they land, until interrupted "
     "(show --until reads up to a time)"},
    {"follow", OPT_REVERSE,
     "-r has no place here: follow prints records as they land (show -r reads newest first)"},
    {"follow", OPT_CURSOR,
     "follow keeps no cursors: it starts at the store's end (show --cursor-file resumes where "
     "the last run stopped)"},
    {"follow", OPT_PAGER_END, "-e has no place here: follow never pages"},
    {"export", OPT_LINES, "-n has no place here: export takes whole files"},
    {"export", OPT_GREP, "--grep has no place here: export takes whole files"},
    {"status", OPT_MODULE, "status shows every module"},
};

// The row `arg` names, among those `allowed` first; `inline_value` is set
// to what follows "=" (long) or the letter (short), if anything.
const option_row* find_option(const char* arg, unsigned allowed, const char** inline_value) {
    // The second pass finds options that only other commands take, so that take_option() can give
    // the reason for refusing them instead of calling them unknown.
    for (bool only_allowed : {true, false}) {
        for (const option_row& o : OPTIONS) {
            if (only_allowed && !(allowed & o.flag)) continue;
            size_t length = strlen(o.name);
            // The name must end here or be followed by "=". Otherwise "--output-fields" would
            // match the row of "--output", which it begins with.
            if (strncmp(arg, o.name, length) == 0 && (arg[length] == '\0' || arg[length] == '=')) {
                *inline_value = arg[length] == '=' ? arg + length + 1 : nullptr;
                return &o;
            }
            // A letter that takes no value matches only when it stands alone, so "-rf" is not
            // split into -r and -f, while "-n20" gives the value "20". The test for a short name
            // comes first: its 0 would equal the end of a lone "-", and arg[2] would then be read
            // past the end.
            if (o.short_name && arg[0] == '-' && arg[1] == o.short_name &&
                (arg[2] == '\0' || o.value != takes::nothing)) {
                *inline_value = arg[2] != '\0' ? arg + 2 : nullptr;
                return &o;
            }
        }
    }
    return nullptr;
}

// The option at args[*i] with its value, set; 0 or a usage error.
int take_option(const char* command, const std::vector<const char*>& args, size_t* i,
                unsigned allowed, reading_options* options) {
    const char* arg = args[*i];
    const char* value = nullptr;
    const option_row* option = find_option(arg, allowed, &value);
    if (!option) return usage(command, std::string("unknown argument ") + arg);
    // Refused before a value is looked for, so the user hears that the option has no place here
    // and not that its value is missing.
    if (!(allowed & option->flag)) {
        const char* why = refusal_text(command, option->flag);
        return usage(command, why ? why : std::string(option->name) + " is no option of plog " + command);
    }
    if (option->value == takes::value && !value) {
        if (*i + 1 >= args.size()) return usage(command, std::string(option->name) + " needs a value");
        // The next argument is the value whatever it looks like: "--grep -x" searches for "-x".
        // Moving *i on keeps the caller's loop from reading it again as an option.
        value = args[++*i];
    }
    // -n 20, as journalctl reads it: what follows -n is its value unless
    // it is another option ("-3" is a bad count, not an option).
    if (option->flag == OPT_LINES && !value && *i + 1 < args.size()) {
        const char* next = args[*i + 1];
        bool option_next = next[0] == '-' && !(next[1] >= '0' && next[1] <= '9');
        if (!option_next) value = args[++*i];
    }
    // Reached by long names such as "--reverse=yes"; the short form with text behind it matched no
    // row.
    if (option->value == takes::nothing && value) {
        return usage(command, std::string(option->name) + " takes no value");
    }
    std::string problem;
    if (!option->set(value, options, &problem)) return usage(command, problem);
    return 0;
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
    time_frame& frame = options->frame;
    if (!options->time_zone.empty()) {
        frame.zone_known = true;
        // The leading ":" that the TZ variable allows is left out of the name kept for showing:
        // ":Europe/Berlin" becomes "Europe/Berlin".
        frame.zone = options->time_zone[0] == ':' ? options->time_zone.substr(1) : options->time_zone;
    } else if (!options->root_given || options->root == korvane::log_root_path()) {
        // Typing the library's own root counts as leaving --root out. The paths are compared as
        // text, so another spelling of the same directory leaves the zone unknown.
        frame.zone_known = true;
        frame.zone = local_zone_name();
    }
}

}  // namespace

// May run twice for one command line: with the zone known at first, and again once a bundle's
// manifest names its own. It therefore starts from the kept texts each time and leaves them
// unchanged.
int read_time_window(const char* command, reading_options* options) {
    bool utc = options->frame.utc;
    const time_context clock{wall_now(), utc ? utc_calendar : to_local_seconds};
    // Cleared first, so that nothing of an earlier reading is left.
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
    // Compared only now that both are on the store's calendar. Equal bounds pass, since the two
    // options include their own time.
    if (options->has_since && options->has_until && options->since > options->until) {
        return usage(command, "--since " + format_local_seconds(options->since) +
                                  " is after --until " + format_local_seconds(options->until));
    }
    return 0;
}

int use_bundle_frame(const char* command, const char* bundle, const std::string& zone,
                     const std::string& device, reading_options* options) {
    time_frame& frame = options->frame;
    // The command line wins over the manifest: the device here and the zone below are taken only
    // where no option gave them.
    if (frame.device.empty()) frame.device = device;
    if (options->time_zone.empty() && !zone.empty()) {
        if (use_time_zone(zone.c_str())) {
            frame.zone_known = true;
            frame.zone = zone;
            // The first reading of --since and --until did not know this zone, so "now" and the
            // typed times are read again in it.
            int status = read_time_window(command, options);
            if (status != 0) return status;
        } else {
            // No failure by itself: reading goes on with times as written, and only --utc, tested
            // below, cannot do without a zone.
            fprintf(stderr, "plog: %s: the manifest's time zone %s is not known here; times are "
                            "shown as written (--timezone names another)\n",
                    bundle, zone.c_str());
        }
    }
    // parse_reading_options() lets --utc through for a bundle because the manifest may still name
    // the zone. This is where that is decided, so a bundle without a usable one ends as a usage
    // error.
    if (frame.utc && !frame.zone_known) return utc_needs_zone(command);
    return 0;
}


const std::vector<option_row>& option_rows() { return OPTIONS; }

const char* refusal_text(const char* command, option_flag flag) {
    for (const refusal& r : REFUSALS) {
        if (r.flag == flag && strcmp(r.command, command) == 0) return r.text;
    }
    // Null makes the caller fall back on its general message.
    return nullptr;
}

const char* output_form_name(output_form form) {
    for (const form_name& f : FORMS) {
        if (f.form == form) return f.name;
    }
    return "short";
}

bool read_output_form(const char* name, output_form* form) {
    for (const form_name& f : FORMS) {
        // Whole names only, so "short-i" is refused and not completed to "short-iso"; `form` keeps
        // its value then.
        if (strcmp(name, f.name) == 0) {
            *form = f.form;
            return true;
        }
    }
    return false;
}

int parse_reading_options(const char* command, const std::vector<const char*>& args,
                          unsigned allowed, reading_options* options) {
    options->root = korvane::log_root_path();
    for (size_t i = 0; i < args.size(); ++i) {
        // take_option() moves `i` itself when a value stands in an argument of its own, and the
        // first error ends the reading with the options half filled.
        int status = take_option(command, args, &i, allowed, options);
        if (status != 0) return status;
    }
    // Times are the store's wall clock: read them in its zone, "now" too.
    if (!options->time_zone.empty() && !use_time_zone(options->time_zone.c_str())) {
        return usage(command, "unknown time zone " + options->time_zone);
    }
    // Has to come before the --utc test and the time window, since both depend on the zone.
    settle_frame(options);
    // A bundle's zone is known once it is read (use_bundle_frame()).
    bool bundle = options->root_given && is_bundle_path(options->root.c_str());
    if (options->frame.utc && !options->frame.zone_known && !bundle) return utc_needs_zone(command);
    int status = read_time_window(command, options);
    if (status != 0) return status;
    // Commands with one of these flags write to a file or to standard output, and which of the two
    // has to be said: there is no default.
    if ((allowed & (OPT_OUTPUT_FILE | OPT_PAGE_FILE)) && options->output.empty()) {
        return usage(command, "-o FILE is needed (-o - for standard output)");
    }
    // Worked out after the loop, when the last -o or --json has settled the form.
    options->json = options->form == output_form::json || options->form == output_form::json_pretty;
    // A command whose --json belongs to OPT_JSON instead of OPT_FORMAT is not stopped here.
    if (options->json && (allowed & OPT_FORMAT) && !json_supported()) {
        return usage(command, std::string("-o ") + output_form_name(options->form) +
                                  " (--json) is not part of this build of plog");
    }
    // Tested here and not in the setter, so that --output-fields may stand before the -o it needs.
    if (!options->output_fields.empty() && !options->json) {
        return usage(command, "--output-fields keeps keys of the JSON forms: -o json or -o json-pretty");
    }
    if (!options->after_cursor.empty() && !options->cursor_file.empty()) {
        return usage(command, "--after-cursor and --cursor-file exclude each other");
    }
    // Compiled once all options are in, because --case-sensitive may follow the --grep it governs.
    // This happens without any --grep too, so after a success the matcher is there to be used
    // without a null test.
    options->matcher = std::make_unique<text_matcher>();
    std::string problem;
    if (!options->matcher->compile(options->greps, options->grep_case, &problem)) {
        return usage(command, problem);
    }
    return 0;
}

}  // namespace plog
