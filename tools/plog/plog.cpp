/*
 * Turns a command line into one library call or one reading command and gives back the process
 * exit status. run sets up the buffering of standard output, dispatch picks a help text or a
 * command by its exact name, and checked_output has the last word on the status once the output is
 * flushed. The commands defined here write records or ask about settings and paths. Problems are
 * told on standard error, so that standard output carries just what was asked for.
 */
#include "plog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bundle_reader.h"
#include "capture/capture_rules.h"
#include "korvane_utils.h"
#include "paths.h"
#include "reading_options.h"
#include "record_output.h"
#include "text_matcher.h"

// The build names the product version (CMake from the project, the
// platform build in Android.bp).
#ifndef PLOG_VERSION
#define PLOG_VERSION "unknown"
#endif

namespace plog {
namespace {

// USAGE and VERIFY_HELP state the exit statuses in words, so a change of a number has to be made
// in the texts too.
constexpr int EXIT_FAILED = 1;
// Given for a command line that cannot be run as typed: a wrong count of arguments, a FILE_NAME
// without its module tag, an unknown command.
constexpr int EXIT_USAGE = 2;

// Printed with fputs and not as a printf format, so a percent sign needs no doubling. The literals
// join into one string, so each line has to carry its own newline.
const char USAGE[] =
    "usage: plog COMMAND [ARGUMENTS]      (plog COMMAND --help for each)\n"
    "\n"
    "  write [--header] MODULE FILE_NAME TEXT|-   append TEXT (- : each line of\n"
    "                                             standard input) as a record\n"
    "  cmd [--header] MODULE FILE_NAME COMMAND... run the commands, store their output\n"
    "  get KEY [SETTINGS_FILE]                    print the settings value of KEY\n"
    "  enabled KEY                                print whether collection KEY is on\n"
    "  kind PATH                                  print directory, file or other\n"
    "  status [--root DIR|BUNDLE] [--json]        the store and its limits\n"
    "  stats [OPTIONS]                            records and bytes per module over\n"
    "                                             time, and what the quotas delete next\n"
    "  report [OPTIONS] -o FILE                   the same as an HTML page, with the\n"
    "                                             records in a table\n"
    "  show [OPTIONS]                             print the records, oldest first\n"
    "  follow [OPTIONS]                           print records as they land\n"
    "  export [OPTIONS] -o FILE|-                 the record files and a manifest\n"
    "                                             as a .tar.gz\n"
    "  verify BUNDLE.tar.gz                       check a bundle against its manifest\n"
    "  --help, --version\n"
    "\n"
    "Reading, as with journalctl:\n"
    "  plog show -n 50                  the last 50 records\n"
    "  plog show -r --since -2h         the last two hours, newest first\n"
    "  plog show --module power --grep 'batt(ery)?'\n"
    "  plog show --since yesterday --until today -o cat\n"
    "  plog follow --module net -n 10   the last 10, then new ones as they land\n"
    "  plog show --json > records.jsonl (adb exec-out plog show --json)\n"
    "  plog show --cursor-file state --json   each run: only what is new since\n"
    "  plog show --root bundle.tar.gz   read an export bundle as it is\n"
    "  plog stats --since -1d --bucket 1h   who fills the store, and who goes next\n"
    "  plog report --root bundle.tar.gz -o report.html\n"
    "  adb exec-out plog export -o - > bundle.tar.gz\n"
    "\n"
    "FILE_NAME must contain MODULE followed by \"_\" (power_battery for power).\n"
    "Records go to the module's directory under the log root; the header\n"
    "block carries the time and the product version. Failures are logged on\n"
    "the platform log under the tag \"Collection\".\n"
    "\n"
    "Exit status: 0 on success, 1 when the library refused or failed, a\n"
    "reading command could not read the root, a module or a file, or output\n"
    "could not be written (verify: when the bundle differs from its\n"
    "manifest), 2 for a usage error.\n";

// Printed by dispatch below the help of the HELP rows whose selection flag is set: show, follow,
// stats and report. export takes some of these options but does not get this block.
const char SELECTION_HELP[] =
    "Selecting records:\n"
    "  --root DIR|BUNDLE     a store anywhere (a copy pulled from a device), or an\n"
    "                        export bundle read as it is, without unpacking\n"
    "                        (show and status); default: the library's log root\n"
    "  --module M            only module M (repeatable)\n"
    "  --file PREFIX         only files whose names start with PREFIX\n"
    "  -S, --since T         records at T or later\n"
    "  -U, --until T         records at T or earlier\n"
    "  --timezone ZONE       the zone of the device's wall clock (Europe/Berlin),\n"
    "                        for a copy read elsewhere; default: this machine's\n"
    "                        for the library's own store, a bundle's manifest's\n"
    "                        for a bundle, none known for another --root DIR\n"
    "  --utc                 show times in UTC and read T in UTC (needs the zone)\n"
    "  --device ID           the device the records came from, for the JSON forms\n"
    "                        and export's manifest; default: a bundle's manifest's\n"
    "  -g, --grep PATTERN    records whose text matches the regular expression\n"
    "                        (PCRE2); case-insensitive unless PATTERN has an\n"
    "                        upper-case letter; several --grep: any of them\n"
    "  --case-sensitive[=yes|no]  force the case rule of --grep\n"
    "\n"
    "T: 2026-03-01, \"2026-03-01 14:30[:15]\", 2026-03-01T14:30:15[Z|+02:00],\n"
    "14:30[:15] (today), today, yesterday, tomorrow, now, -30s, -10m, -2h,\n"
    "-1h30m, -3d, -1w, +10m, \"2h ago\", @EPOCH. Times are local unless a zone\n"
    "is given. A date that does not exist or --since after --until is an error.\n"
    "\n"
    "Times: a record's time is the one in its header block: the device's wall\n"
    "clock, with no zone. A record without a header has no exact time: it is\n"
    "shown with the time of the header before it in its file, else the stamp\n"
    "in the file's name, else the file's modification time, and it may have\n"
    "been written at any time from then until the file was last modified.\n"
    "--since and --until select a record whose time lies in the window, and\n"
    "one without a header that may have been written in it; file names and\n"
    "modification times never leave out a record. Modification times and the\n"
    "clock are put on the device's wall clock in --timezone's zone. follow\n"
    "gives a record without a header the time it landed.\n"
    "\n"
    "The reading commands never change the store and skip links, hard-linked\n"
    "files, devices, FIFOs and sockets (a file deleted while read is passed\n"
    "over quietly).\n";

// Printed after SELECTION_HELP for show and follow alone. A doubled backslash in the source
// reaches the reader as a single one.
const char OUTPUT_HELP[] =
    "Output (-o FORMAT, --output=FORMAT):\n"
    "  short        time, module, file, text (the default); further lines of the\n"
    "               text indented, control bytes (C0 and C1) as \\r, \\t, \\xNN, a\n"
    "               backslash as \\\\; a record cut short (its writer stopped\n"
    "               inside it) ends in [cut]\n"
    "  cat          the text only, as it is (on a terminal, control bytes but LF\n"
    "               and TAB escaped)\n"
    "  json         one JSON object a line (--json is the same): module, file,\n"
    "               offset, cursor, time, time_source (\"header\", or what the\n"
    "               time was inferred from: \"earlier_header\", \"file_name\",\n"
    "               \"modified\", \"arrival\"), version (the header's, or null),\n"
    "               text, \"cut\": true for a cut record, then instant (ISO 8601\n"
    "               with its UTC offset, \"...Z\" under --utc), instant_us\n"
    "               (microseconds since the epoch), time_zone (the zone \"time\"\n"
    "               is read in) and device; each null when not known. A text or name that\n"
    "               is not valid UTF-8 has each invalid run replaced by U+FFFD,\n"
    "               and its exact bytes in \"text_base64\" (\"module_base64\",\n"
    "               \"file_base64\"; standard base64).\n"
    "  json-pretty  the same object over indented lines\n"
    "On a terminal, text matched by --grep is highlighted.\n";

// The "(below)" points to OUTPUT_HELP, which dispatch prints further down; the reference holds as
// long as that order does.
const char SHOW_HELP[] =
    "usage: plog show [OPTIONS]\n"
    "\n"
    "Prints the selected records in time order across files and modules.\n"
    "\n"
    "  -n, --lines N         only the last N records of the selection\n"
    "  -r, --reverse         newest first (with -n: the N newest)\n"
    "  -o, --output FORMAT   short, cat, json, json-pretty (below)\n"
    "  --json                -o json\n"
    "  --no-pager            never page; on a terminal show pages through $PAGER,\n"
    "                        else less (LESS=FRXK unless LESS is set); never when\n"
    "                        output is not a terminal\n"
    "  --after-cursor C      only records after cursor C (a JSON record's \"cursor\"):\n"
    "                        in C's file those after it, in the others those later\n"
    "                        in show's order (time, module, file, offset)\n"
    "  --cursor-file F       resume where the last run with F stopped: F holds the\n"
    "                        cursor of the last record shown from each file, read at\n"
    "                        start and written at exit; a collector that runs\n"
    "                        'plog show --cursor-file F --json' gets every record\n"
    "                        once, across roll-overs, trims and purges (a record\n"
    "                        deleted before it was read is gone). A file rewritten\n"
    "                        in place is read again from its start.\n"
    "\n"
    "Cursors: plog1;m=MODULE;f=FILE;o=OFFSET;n=LENGTH;h=HASH;t=TIME;s=SOURCE; the\n"
    "hash of the record's bytes tells a rewritten file apart. Quote them in the shell.\n"
    "-n and -r hold the printed records in memory (-n: the last N).\n";

// The last lines name what follow refuses, because the shared selection block printed below lists
// --until without that exception.
const char FOLLOW_HELP[] =
    "usage: plog follow [OPTIONS]\n"
    "\n"
    "Prints records as they land, across the whole store, until interrupted;\n"
    "records already stored are not printed unless -n asks for them.\n"
    "\n"
    "  -n, --lines N         first the last N selected records already stored\n"
    "                        (as plog show -n N), then the new ones\n"
    "  -o, --output FORMAT   short, cat, json, json-pretty (below)\n"
    "  --json                -o json\n"
    "--root, --module, --file, --since and --grep select as in show; --until is\n"
    "refused (follow has no end to reach), and so are -r and the cursors.\n";

// Its HELP row has the selection flag off, so this text is printed alone and has to name the
// options itself, where show can lean on the shared blocks.
const char EXPORT_HELP[] =
    "usage: plog export [--root DIR] [--module M]... [--since T] [--until T] -o FILE|-\n"
    "\n"
    "Writes the selected record files byte for byte, and manifest.json (the\n"
    "export time, product version, limits, and each file's size, time and\n"
    "SHA-256; the device's time zone and UTC offset; the files skipped or\n"
    "unreadable), as a gzip-compressed tar; every file under its exact name.\n"
    "-o - writes it to standard output, but never to a terminal. --since,\n"
    "--until, --timezone and --utc as for show. The manifest's \"device\" is\n"
    "--device ID, else the ro.serialno property where it is set, else null.\n";

// Describes --root and --json, the two options whose flags dispatch passes to the parser for
// status; text and flags change together.
const char STATUS_HELP[] =
    "usage: plog status [--root DIR|BUNDLE] [--json]\n"
    "\n"
    "The store at a glance: the free space on /data, the limits in force, and\n"
    "per module its files, size and newest file. --root reads a store copy or\n"
    "an export bundle. --json prints the same figures as one JSON object, with\n"
    "per module the time of its oldest and newest record (\"oldest_record\",\n"
    "\"newest_record\", null for a module without records); it reads every\n"
    "record to find them.\n";

// Followed by SELECTION_HELP but not by OUTPUT_HELP, so --json is explained here: it gives one
// object of figures, not one object a record.
const char STATS_HELP[] =
    "usage: plog stats [OPTIONS]\n"
    "\n"
    "Per module, over the selected records: records and bytes, its share of\n"
    "the selection, the peak bucket and a chart of bytes per bucket; then the\n"
    "quota picture: each module's files against the module limit and all of\n"
    "them against the root limit, and, at the rate of the last hour of\n"
    "records, when the module trim deletes a module's oldest file and when\n"
    "the root purge deletes a module (the one unchanged longest, as the\n"
    "library chooses it). The quota picture weighs every module, whatever\n"
    "--module selects.\n"
    "\n"
    "  --bucket WIDTH        30s, 10m, 1h, 1d, 1w...; default: chosen by the span,\n"
    "                        at most 60 buckets\n"
    "  --json                the same figures as one JSON object\n"
    "The chart is drawn in plain characters when NO_COLOR is set or the\n"
    "output is not a terminal.\n";

// The record formats are not printed with this text, since -o names a file here and not a format.
const char REPORT_HELP[] =
    "usage: plog report [OPTIONS] -o FILE|-\n"
    "\n"
    "Writes one self-contained HTML page (it opens from disk, without a\n"
    "network): the figures of plog stats as charts, and the selected records\n"
    "in a table to filter by module, time and text. --bucket as for stats.\n";

const char VERIFY_HELP[] =
    "usage: plog verify BUNDLE.tar.gz\n"
    "\n"
    "Checks every file of an export bundle against its manifest.json (size and\n"
    "SHA-256) and lists the files that are missing, extra or changed. Exit\n"
    "status 0 when all match, 1 when any differs or the bundle cannot be read.\n";

// Shown when --help is the first argument after write. Further on, as in plog write power
// power_battery --help, the word is the TEXT and is passed on to be stored.
const char WRITE_HELP[] =
    "usage: plog write [--header] MODULE FILE_NAME TEXT\n"
    "       plog write [--header] MODULE FILE_NAME -\n"
    "\n"
    "Appends TEXT as one record (with -: each non-empty line of standard input\n"
    "as a record) to the module's newest file of FILE_NAME, or a new one.\n"
    "--header puts the time and the product version before each record.\n"
    "FILE_NAME must contain MODULE followed by \"_\" (power_battery for power).\n";

// As with write, --help counts in the first place alone, so that a COMMAND can be that word.
const char CMD_HELP[] =
    "usage: plog cmd [--header] MODULE FILE_NAME COMMAND...\n"
    "\n"
    "Runs each COMMAND through the shell and stores it and every line of its\n"
    "output as records (\"logcat\" and \"top\" run the library's fixed forms).\n";

// An empty answer is still a success: command_get fails with status 1 when the settings cannot be
// read.
const char GET_HELP[] =
    "usage: plog get KEY [SETTINGS_FILE]\n"
    "\n"
    "Prints the settings value of KEY (empty when no entry carries KEY), from\n"
    "SETTINGS_FILE or the event-ID settings file.\n";

// The two words are those command_enabled prints; a script may compare them, so they change in
// both places or in neither.
const char ENABLED_HELP[] =
    "usage: plog enabled KEY\n"
    "\n"
    "Prints enabled or disabled: whether collection KEY is switched on.\n";

const char KIND_HELP[] =
    "usage: plog kind PATH\n"
    "\n"
    "Prints directory, file or other for PATH (links followed).\n";

// Ties a command's name to its own help text and to the shared blocks that go below it.
struct command_help {
    const char* command;
    const char* text;
    bool selection;  // followed by the selection and output help
};

// Has a row for each command dispatch can run. A new command needs a row here as well as its
// branch there: without the row, its --help would be handed to the command as an ordinary
// argument. The order of the rows has no effect, since names are compared whole.
const command_help HELP[] = {
    {"show", SHOW_HELP, true},       {"follow", FOLLOW_HELP, true}, {"export", EXPORT_HELP, false},
    {"status", STATUS_HELP, false},  {"verify", VERIFY_HELP, false}, {"write", WRITE_HELP, false},
    {"stats", STATS_HELP, true},     {"report", REPORT_HELP, true},
    {"cmd", CMD_HELP, false},        {"get", GET_HELP, false},      {"enabled", ENABLED_HELP, false},
    {"kind", KIND_HELP, false},
};

// The help of `command`, if it has one.
const command_help* help_of(const char* command) {
    // Names must match exactly, so "stat" finds neither stats nor status. The pointer returned
    // leads into the constant table and stays valid for the whole run.
    for (const command_help& h : HELP) {
        if (strcmp(h.command, command) == 0) return &h;
    }
    // Nothing is reported here: dispatch goes on to its own comparisons and names an unknown
    // command at their end.
    return nullptr;
}

// dispatch compares the same two spellings for plog itself, so a spelling added here counts for
// COMMAND --help alone.
bool is_help(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// The answers differ from build to build. That for export is settled here by a macro, the others
// by asking a function: for bundles, bundle_none.cpp answers no and bundle_reader.cpp yes.
void print_version() {
    printf("plog %s\n", PLOG_VERSION);
    printf("parts: json %s, export %s, bundles %s, regex %s\n", json_supported() ? "yes" : "no",
#ifdef PLOG_HAS_EXPORT
           "yes",
#else
           "no",
#endif
           bundles_supported() ? "yes" : "no", regex_supported() ? "yes" : "no");
}

// Returns the status so that a caller can report and leave in one statement. The problem is passed
// as a bare phrase; the program's name and the pointer to --help are added here.
int usage_error(const char* problem) {
    fprintf(stderr, "plog: %s\n(see plog --help)\n", problem);
    return EXIT_USAGE;
}

// For the negative results of library calls. The number is printed as it came, and the reader is
// sent to the platform log for the reason.
int library_failure(const char* call, int result) {
    fprintf(stderr, "plog: %s failed (%d); the platform log says why\n", call, result);
    return EXIT_FAILED;
}

// Takes a leading --header from the arguments.
bool take_header_flag(std::vector<const char*>& args) {
    // Looks at the first argument alone, so a TEXT or COMMAND that reads --header stays data.
    // Removing the flag puts the rest in fixed places: --header power power_battery hi leaves
    // MODULE at 0, FILE_NAME at 1 and TEXT at 2.
    if (!args.empty() && strcmp(args[0], "--header") == 0) {
        args.erase(args.begin());
        return true;
    }
    return false;
}

// Tells the user directly why a name is refused, before the library is asked to write. For MODULE
// power, FILE_NAME has to contain power_. Callers turn false into EXIT_USAGE, because the
// arguments are what needs changing.
bool check_tag(const char* module, const char* file_name) {
    switch (korvane::check_module_tag(module, file_name)) {
        case korvane::tag_check::belongs:
            return true;
        case korvane::tag_check::foreign:
            fprintf(stderr, "plog: FILE_NAME \"%s\" does not contain the module tag \"%s_\"\n",
                    file_name, module);
            return false;
        // Leaves the switch for the message after it; the other two cases have returned by then.
        case korvane::tag_check::module_too_long:
            break;
    }
    fprintf(stderr, "plog: MODULE is longer than %zu bytes\n", korvane::MODULE_TAG_CAPACITY - 2);
    return false;
}

// Reads standard input byte by byte and makes one write_data call for each non-empty line: the
// lines a, nothing and b give two calls. A failed line does not stop the rest; failures are
// counted and turn the status into 1 at the end. Empty input writes nothing and returns 0.
int write_lines_from_stdin(const char* module, const char* file_name, int header) {
    std::string line;
    int failures = 0;
    // An int, because EOF lies outside the values of a byte; in a char, the byte 0xFF could pass
    // for the end of input.
    int c;
    // True while line holds bytes that no newline has closed yet.
    bool pending = false;
    // Ends a line, for the newline case and for an unclosed last line alike. It clears the state
    // whether or not the write succeeded, so a failed line is not carried into the next one.
    auto flush = [&] {
        // Blank lines are no records.
        if (!line.empty() && write_data(module, file_name, line.c_str(), header) < 0) ++failures;
        line.clear();
        pending = false;
    };
    while ((c = getchar()) != EOF) {
        if (c == '\n') {
            flush();
        } else {
            // Everything but the newline is kept, so a carriage return before it stays in the
            // record.
            line.push_back(static_cast<char>(c));
            pending = true;
        }
    }
    // The last line may come without its newline; without this step it would be lost.
    if (pending) flush();
    if (failures) {
        fprintf(stderr, "plog: %d line(s) not written; the platform log says why\n", failures);
        return EXIT_FAILED;
    }
    return 0;
}

// Takes its arguments by value, because take_header_flag removes the flag from them and the count
// and places below rely on that.
int command_write(std::vector<const char*> args) {
    int header = take_header_flag(args) ? 1 : 0;
    // TEXT has to be a single argument: unquoted words change the count and are refused, not
    // joined.
    if (args.size() != 3) return usage_error("write needs MODULE FILE_NAME TEXT");
    if (!check_tag(args[0], args[1])) return EXIT_USAGE;
    // A lone - selects standard input, so a record whose whole text is - has to be piped in.
    if (strcmp(args[2], "-") == 0) return write_lines_from_stdin(args[0], args[1], header);
    int result = write_data(args[0], args[1], args[2], header);
    // A negative result is a failure; zero or more is the count printed below.
    if (result < 0) return library_failure("write_data", result);
    printf("%d bytes written\n", result);
    return 0;
}

// Each argument after FILE_NAME is a command of its own, so the quoting decides how many there
// are: 'ls -l' is one command, ls -l without quotes is two.
int command_cmd(std::vector<const char*> args) {
    int header = take_header_flag(args) ? 1 : 0;
    if (args.size() < 3) return usage_error("cmd needs MODULE FILE_NAME COMMAND...");
    if (!check_tag(args[0], args[1])) return EXIT_USAGE;
    // Gives write_cmd the contiguous array of pointers it takes. The strings themselves are argv's
    // and outlive the call, so they are not copied.
    std::vector<const char*> cmds(args.begin() + 2, args.end());
    int result = write_cmd(args[0], args[1], cmds.data(), static_cast<int>(cmds.size()), header);
    if (result < 0) return library_failure("write_cmd", result);
    return 0;
}

int command_get(const std::vector<const char*>& args) {
    if (args.empty() || args.size() > 2) return usage_error("get needs KEY [SETTINGS_FILE]");
    const char* path = args.size() == 2 ? args[1] : korvane::app_settings_path();
    const char* value = parse_xml(path, args[0]);
    // Null means that the file could not be read as settings; an empty string is an answer and is
    // printed as an empty line.
    if (!value) {
        fprintf(stderr, "plog: %s cannot be read as settings (missing, or not well-formed XML)\n",
                path);
        return EXIT_FAILED;
    }
    printf("%s\n", value);
    return 0;
}

int command_enabled(const std::vector<const char*>& args) {
    if (args.size() != 1) return usage_error("enabled needs KEY");
    // Negative stands for unreadable settings, 1 for on and what is left for off. The negative
    // case has to be tested before the print, or unreadable settings would be shown as disabled.
    int result = needed_collection(args[0]);
    if (result < 0) {
        fprintf(stderr, "plog: the settings cannot be read (missing, or not well-formed XML)\n");
        return EXIT_FAILED;
    }
    printf("%s\n", result == 1 ? "enabled" : "disabled");
    return 0;
}

int command_kind(const std::vector<const char*>& args) {
    if (args.size() != 1) return usage_error("kind needs PATH");
    // Results other than 1 and 0 print "other", and the exit status is 0 in each case, so a script
    // has to read the word and not the status.
    int result = is_dir(args[0]);
    printf("%s\n", result == 1 ? "directory" : result == 0 ? "file" : "other");
    return 0;
}

// Output through stdio is checked once, at the end: a write error is a
// failure, whatever the command made of its work.
int checked_output(int status) {
    // Cleared so that a leftover value is not blamed. If an earlier write failed, the stream's
    // error flag is set while this fflush may well succeed; errno then stays 0 and the general
    // wording is used.
    errno = 0;
    // fflush brings out a failure of the bytes still buffered, ferror one of an earlier write. If
    // neither reports one, the command's status passes through; otherwise it becomes 1, even where
    // it was 2.
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    // Saved at once, since the calls that print the message may change errno.
    int error = errno;
    fprintf(stderr, "plog: standard output cannot be written: %s\n",
            error ? strerror(error) : "write error");
    return EXIT_FAILED;
}

// Goes in a fixed order: plog's own help and version, then COMMAND --help, then the command. Help
// is looked for before the command runs, so asking for it has no other effect and is not refused
// for missing arguments.
int dispatch(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const char* command = argv[1];
    // argc is at least 2 here, so the range is valid; it is empty for a command without arguments.
    std::vector<const char*> args(argv + 2, argv + argc);
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (strcmp(command, "--version") == 0) {
        print_version();
        return 0;
    }
    // COMMAND --help; for write and cmd only as the first argument (a TEXT
    // or COMMAND may be "--help").
    if (const command_help* help = help_of(command)) {
        // Whether --help counts at any place among the arguments. The selection flag covers show,
        // follow, stats and report; status, export and verify have it off and are named one by
        // one. For write, cmd, get, enabled and kind the first argument alone is looked at.
        bool reading = help->selection || strcmp(command, "status") == 0 ||
                       strcmp(command, "export") == 0 || strcmp(command, "verify") == 0;
        bool asked = !args.empty() && is_help(args[0]);
        // Widens the test for the reading commands, so that plog show -n 5 --help prints the help.
        // With reading false the loop does not start.
        for (size_t i = 0; reading && i < args.size(); ++i) asked = asked || is_help(args[i]);
        if (asked) {
            fputs(help->text, stdout);
            if (help->selection) {
                fputs("\n", stdout);
                fputs(SELECTION_HELP, stdout);
                // The record forms are those of the commands that print records.
                if (strcmp(command, "show") == 0 || strcmp(command, "follow") == 0) {
                    fputs("\n", stdout);
                    fputs(OUTPUT_HELP, stdout);
                }
            }
            return 0;
        }
    }
    if (strcmp(command, "write") == 0) return command_write(args);
    if (strcmp(command, "cmd") == 0) return command_cmd(args);
    if (strcmp(command, "get") == 0) return command_get(args);
    if (strcmp(command, "enabled") == 0) return command_enabled(args);
    if (strcmp(command, "kind") == 0) return command_kind(args);
    if (strcmp(command, "status") == 0) {
        reading_options options;
        // A status other than 0 is final and is passed on as it is, without printing the store.
        int status = parse_reading_options("status", args, OPT_ROOT | OPT_JSON, &options);
        if (status != 0) return status;
        return print_status(options);
    }
    if (strcmp(command, "verify") == 0) return command_verify(args);
    if (strcmp(command, "show") == 0) return command_show(args);
    if (strcmp(command, "follow") == 0) return command_follow(args);
    if (strcmp(command, "export") == 0) return command_export(args);
    if (strcmp(command, "stats") == 0) return command_stats(args);
    if (strcmp(command, "report") == 0) return command_report(args);
    // Kept in a named string because usage_error takes a plain pointer, which has to stay valid
    // until the message is printed.
    std::string problem = std::string("unknown command \"") + command + "\"";
    return usage_error(problem.c_str());
}

}  // namespace

int run(int argc, char** argv) {
    // Output that is not a terminal is written at the end in one piece
    // where it fits, so that the error of a failed write is the one seen.
    static char buffer[1 << 16];
    // setvbuf has to come before the first output on the stream, hence before dispatch. The buffer
    // is static because stdio may still use it at process exit, after run has returned. Output
    // beyond 65536 bytes goes out in pieces, and a command whose lines must reach a pipe at once
    // has to flush them itself.
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // dispatch runs to its end first, as the argument, so the check covers all that it printed.
    return checked_output(dispatch(argc, argv));
}

}  // namespace plog
