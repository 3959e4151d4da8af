/*
 * Describes plog's commands as constant data: help texts first, then the option masks, then the
 * table whose rows join both to a handler. A lookup by name yields a row, whose mask says which
 * reading options are allowed and whose one non-null handler says how the command is started. The
 * texts promise behaviour that the handlers and masks carry out, so a change to one usually needs
 * the other. The table is filled during static initialisation, so a static initialiser in another
 * source file may run before it is ready.
 */
#include "commands/commands.h"

#include <string.h>

namespace plog {
namespace {

// Adjacent literals join into one string, so each line of help carries its own \n; without it two
// lines would run together.
const char SHOW_TEXT[] =
    "Prints the selected records in time order across files and modules (by\n"
    "module, file and offset where times tie).\n";

// The advice to quote cursors matters because ';' ends a shell command: from an unquoted
// plog1;m=power, plog would receive only plog1, and the shell would take m=power as an assignment.
const char SHOW_NOTES[] =
    "--after-cursor C: in C's file the records after it, in the others those\n"
    "later in show's order (time, module, file, offset).\n"
    "--cursor-file F: F holds the cursor of the last record shown from each\n"
    "file, read at start and written at exit; a collector that runs\n"
    "'plog show --cursor-file F --json' gets every record once and whole,\n"
    "across roll-overs, trims and purges (a record deleted before it was read\n"
    "is gone). A file rewritten in place, or replaced by a new file under its\n"
    "name, is read again from its start (in a store copy made again, with new\n"
    "inodes, a file whose bytes up to the cursor agree is the same file). A\n"
    "last record still being written (no closing CR LF, and a writer holds the\n"
    "file's append lock; in a copy, the file modified within the last few\n"
    "seconds) waits for the next run; one left open by a writer killed inside\n"
    "it is shown cut, once.\n"
    "\n"
    "Cursors: plog1;m=MODULE;f=FILE;o=OFFSET;n=LENGTH;h=HASH;t=TIME;s=SOURCE\n"
    "[;c=1][;i=INODE[;b=BIRTH]][;p=HASH]; the hash of the record's bytes and the\n"
    "file's identity tell a rewritten or replaced file apart; c=1 marks a\n"
    "record shown cut. Quote them in the shell.\n"
    "-n and -r keep only the places of the records (-n: of the last N; -r\n"
    "spills them to an unnamed temporary file) and read the records again.\n"
    "With --grep, exit status 1 when no record matches (as journalctl).\n";

// The 10 here is only help text; editing it does not change how many records are shown.
const char FOLLOW_TEXT[] =
    "Prints records as they land, across the whole store, until interrupted;\n"
    "first the last 10 records already stored, as journalctl -f does (-n N for\n"
    "N of them, -n 0 for none).\n";

// These refusals mirror FOLLOW_OPTIONS, which masks out OPT_UNTIL and adds neither OPT_REVERSE nor
// OPT_CURSOR. Keep the two in step.
const char FOLLOW_NOTES[] =
    "--until is\n"
    "refused (follow has no end to reach), and so are -r and the cursors.\n"
    "follow gives a record without a header the time it landed.\n";

// The time range picks whole files, not records: with --since 10:00 and --until 11:00, a file with
// records at 09:00, 10:30 and 12:00 is taken for the one at 10:30 and goes in with all three.
const char EXPORT_TEXT[] =
    "Writes the selected record files byte for byte, and manifest.json (the\n"
    "export time, product version, limits, and each file's size, time and\n"
    "SHA-256; the device's time zone and UTC offset; the device: --device ID,\n"
    "else the ro.serialno property where it is set, else null; the files\n"
    "skipped or unreadable), as a gzip-compressed tar; every file under its\n"
    "exact name. A file is taken when it holds a record --since and --until\n"
    "select.\n";

const char STATUS_TEXT[] =
    "The store at a glance: the free space on /data, the limits in force, and\n"
    "per module its files, size and newest file. --root reads a store copy or\n"
    "an export bundle (one cut short: what it holds, and exit status 1).\n"
    "--json prints the same figures as one JSON object, with per module the\n"
    "time of its oldest and newest record (\"oldest_record\", \"newest_record\",\n"
    "null for a module without records); it reads every record to find them.\n";

// Two scopes meet here. With --module power the record figures cover power alone, yet the quota
// picture still counts the other modules, since the root limit applies to all of them together.
const char STATS_TEXT[] =
    "Per module, over the selected records: records and bytes (as the files\n"
    "hold them), its share of the selection, the peak bucket and a chart of\n"
    "bytes per bucket, in plain characters when NO_COLOR is set or the output\n"
    "is not a terminal. Then the quota picture, which weighs every module\n"
    "whatever --module selects: each module's files against the module limit,\n"
    "all of them against the root limit, and, at the rate of the last hour of\n"
    "writing (in the files' order, whatever the clock did), when the module\n"
    "trim deletes a module's oldest file (which) and when the root purge\n"
    "deletes a module (which: the library's own choice, the directory\n"
    "unchanged longest when the purge comes). A bundle is read with its\n"
    "device's limits and directory times, from its manifest. Times carry\n"
    "their zone; --utc shows them in UTC.\n";

const char REPORT_TEXT[] =
    "Writes one self-contained HTML page (it opens from disk, without a\n"
    "network): the next deletions, the figures of plog stats as charts (which\n"
    "follow the filters), the quota picture, and the selected records to\n"
    "filter by module, time (as --since and --until read it) and text.\n";

// Status 1 covers both a mismatch and an unreadable bundle, so a script cannot tell these apart by
// the status alone.
const char VERIFY_TEXT[] =
    "Checks every file of an export bundle against its manifest.json (size,\n"
    "SHA-256 and modification time) and lists the files that are missing,\n"
    "extra or changed. Exit status 0 when all match, 1 when any differs or\n"
    "the bundle cannot be read (it does not exist, say), 2 when BUNDLE is a\n"
    "directory.\n";

const char WRITE_TEXT[] =
    "Appends TEXT as one record (with -: each non-empty line of standard input\n"
    "as a record) to the module's newest file of FILE_NAME, or a new one.\n"
    "--header puts the time and the product version before each record.\n"
    "FILE_NAME must contain MODULE followed by \"_\" (power_battery for power).\n";

const char CMD_TEXT[] =
    "Runs each COMMAND through the shell and stores it and every line of its\n"
    "output as records (\"logcat\" and \"top\" run the library's fixed forms).\n";

const char GET_TEXT[] =
    "Prints the settings value of KEY (empty when no entry carries KEY), from\n"
    "SETTINGS_FILE or the event-ID settings file.\n";

const char ENABLED_TEXT[] = "Prints enabled or disabled: whether collection KEY is switched on.\n";

const char KIND_TEXT[] =
    "Prints directory, file or other for PATH (links followed); a PATH that\n"
    "does not exist is an error.\n";

// OPT_ROOT is taken out of the selection and OPT_BUNDLE put in, the bit that status also carries
// for its --root DIR|BUNDLE.
constexpr unsigned SHOW_OPTIONS = (OPT_SELECTION & ~OPT_ROOT) | OPT_BUNDLE | OPT_LINES | OPT_REVERSE | OPT_FORMAT | OPT_PAGER |
                                  OPT_PAGER_END | OPT_CURSOR | OPT_DEVICE | OPT_FOLLOW | OPT_DISK_USAGE;
// Unlike show, this keeps the selection's own root option and adds no OPT_BUNDLE, as a finished
// bundle gains no new records to follow.
constexpr unsigned FOLLOW_OPTIONS = (OPT_SELECTION & ~OPT_UNTIL) | OPT_LINES | OPT_FORMAT |
                                    OPT_PAGER | OPT_DEVICE | OPT_FOLLOW;
// OPT_GREP is dropped because export copies files whole and picks them by time, not by the text of
// single records.
constexpr unsigned EXPORT_OPTIONS = (OPT_SELECTION & ~OPT_GREP) | OPT_OUTPUT_FILE | OPT_DEVICE;
// Without OPT_SELECTION, status takes no module, time or text filter.
constexpr unsigned STATUS_OPTIONS = OPT_BUNDLE | OPT_JSON | OPT_QUIET;
// stats and report read bundles too.
constexpr unsigned STATS_OPTIONS = (OPT_SELECTION & ~OPT_ROOT) | OPT_BUNDLE | OPT_BUCKET | OPT_JSON;
// The -o of report has its own bit, OPT_PAGE_FILE, separate from the OPT_OUTPUT_FILE of export.
constexpr unsigned REPORT_OPTIONS = (OPT_SELECTION & ~OPT_ROOT) | OPT_BUNDLE | OPT_BUCKET | OPT_PAGE_FILE;

// Rows are filled by position in the order of command_row's members. The first four are all
// strings, so swapping two of them still compiles and only shows in the help. Each row sets
// exactly one of read and run: rows with run have options 0 and parse their own arguments, such as
// the --header of write, and rows with read have a non-zero mask. Row order is the order of plog
// --help.
const std::vector<command_row> COMMANDS = {
    {"write", "[--header] MODULE FILE_NAME TEXT|-",
     "append TEXT (- : each line of\nstandard input) as a record", WRITE_TEXT, 0, nullptr,
     command_write, nullptr},
    {"cmd", "[--header] MODULE FILE_NAME COMMAND...", "run the commands, store their output",
     CMD_TEXT, 0, nullptr, command_cmd, nullptr},
    {"get", "KEY [SETTINGS_FILE]", "print the settings value of KEY", GET_TEXT, 0, nullptr,
     command_get, nullptr},
    {"enabled", "KEY", "print whether collection KEY is on", ENABLED_TEXT, 0, nullptr,
     command_enabled, nullptr},
    {"kind", "PATH", "print directory, file or other", KIND_TEXT, 0, nullptr, command_kind, nullptr},
    {"status", "[--root DIR|BUNDLE] [--json]", "the store and its limits", STATUS_TEXT,
     STATUS_OPTIONS, read_status, nullptr, nullptr},
    {"show", "[OPTIONS]", "print the records, oldest first", SHOW_TEXT, SHOW_OPTIONS, read_show,
     nullptr, SHOW_NOTES},
    {"follow", "[OPTIONS]", "print records as they land", FOLLOW_TEXT, FOLLOW_OPTIONS,
     read_follow, nullptr, FOLLOW_NOTES},
    {"export", "[OPTIONS] -o FILE|-", "the record files and a manifest\nas a .tar.gz", EXPORT_TEXT,
     EXPORT_OPTIONS, read_export, nullptr, nullptr},
    {"stats", "[OPTIONS]", "records and bytes per module over\ntime, and what the quotas delete next",
     STATS_TEXT, STATS_OPTIONS, read_stats, nullptr, nullptr},
    {"report", "[OPTIONS] -o FILE|-", "the same as an HTML page, with the\nrecords in a table",
     REPORT_TEXT, REPORT_OPTIONS, read_report, nullptr, nullptr},
    {"verify", "BUNDLE.tar.gz", "check a bundle against its manifest", VERIFY_TEXT, 0, nullptr,
     command_verify, nullptr},
};

}  // namespace

const std::vector<command_row>& command_rows() { return COMMANDS; }

// The match is exact and case-sensitive, so "stat" finds neither status nor stats. name must not
// be null, since strcmp reads it. The pointer returned leads into COMMANDS, which is const and
// lives as long as the program, so callers may keep it and must not free it.
const command_row* find_command(const char* name) {
    for (const command_row& row : COMMANDS) {
        if (strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

}  // namespace plog
