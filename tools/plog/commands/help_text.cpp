/*
 * Prints plog's two kinds of help, the general page and one command's page, to the stream the
 * caller gives. The lists of commands and options are built from the row tables and laid out in
 * two columns, while the longer notes are fixed strings. The option bits that choose a command's
 * option list also choose which shared notes follow it, so a page leaves out notes on options its
 * command does not take. Nothing is kept between calls, and no write is checked here:
 * checked_output() in plog.cpp tests standard output once, at the end.
 */
#include "commands/help_text.h"

#include <string.h>

#include <string>

namespace plog {
namespace {

// Where the second column of a listing starts.
constexpr size_t COMMAND_COLUMN = 45;
// Leaves an option's spelling 23 characters before its help text moves to the next line.
constexpr size_t OPTION_COLUMN = 24;

// Printed with fputs, so a % stands for itself. Nothing ties this text to the command or option
// rows: a changed option or exit status has to be carried over by hand.
const char EXAMPLES[] =
    "Reading, as with journalctl:\n"
    "  plog                             the store, paged (plog show)\n"
    "  plog -f                          follow (plog follow)\n"
    "  plog -n 50                       the last 50 records (plog show -n 50)\n"
    "  plog show -r --since -2h         the last two hours, newest first\n"
    "  plog show -u power --grep 'batt(ery)?'\n"
    "  plog show --since yesterday --until today -o cat\n"
    "  plog follow -u net               the last 10, then new ones as they land\n"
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
    "could not be written, show --grep matched no record (verify: when the\n"
    "bundle differs from its manifest), 2 for a usage error.\n";

// Printed for a command with OPT_SINCE, ahead of OUTPUT_NOTES, whose "see Times" points to the
// second paragraph here.
const char TIME_NOTES[] =
    "T: 2026-03-01, \"2026-03-01 14:30[:15]\", 2026-03-01T14:30:15[Z|+02:00],\n"
    "14:30[:15] (today), today, yesterday, tomorrow, now, -30s, -10m, -2h,\n"
    "-1h30m, -3d, -1w, +10m, \"2h ago\", @EPOCH. Times are the store's zone's\n"
    "(UTC under --utc) unless a zone is given. A date that does not exist or\n"
    "--since after --until is an error.\n"
    "\n"
    "Times: a record's time is the one in its header block: the device's wall\n"
    "clock, with no zone. A record without a header has no exact time: it is\n"
    "shown with the time of the header before it in its file, else the stamp\n"
    "in the file's name, else the file's modification time, and it may have\n"
    "been written at any time from then until the file was last modified.\n"
    "--since and --until select a record whose time lies in the window, and\n"
    "one without a header that may have been written in it: up to the next\n"
    "header's time in its file where that is not earlier, else up to the\n"
    "file's modification time; file names never leave out a record. Modification times and the\n"
    "clock are put on the device's wall clock in the store's zone.\n";

// Printed for a command with OPT_FORMAT. Backslashes are doubled as a string literal needs: the
// user sees one where the source has two, and two where it has four.
const char OUTPUT_NOTES[] =
    "Output (-o FORMAT, --output=FORMAT):\n"
    "  short        time, module, file, text (the default); further lines of the\n"
    "               text indented, control bytes (C0 and C1) as \\r, \\t, \\xNN, a\n"
    "               backslash as \\\\; a record cut short (its writer stopped\n"
    "               inside it) ends in [cut]; a time that is no header's (the\n"
    "               record has none: see Times) is followed by ~\n"
    "  short-iso    the same with the time in ISO 8601 and its UTC offset\n"
    "               (2026-03-01T10:11:12+09:00) where the store's zone is known\n"
    "  short-precise  the same with microseconds (the store's times are whole\n"
    "               seconds)\n"
    "  cat          the text only, as it is (on a terminal, control bytes but LF\n"
    "               and TAB escaped)\n"
    "  json         one JSON object a line (--json is the same): module, file,\n"
    "               offset, cursor, time, time_source (\"header\", or what the\n"
    "               time was inferred from: \"earlier_header\", \"file_name\",\n"
    "               \"modified\", \"arrival\"), version (the header's, or null),\n"
    "               build (the version of its header or of the last header\n"
    "               before it in its file, or null), text, \"cut\": true for a cut record, then instant (ISO 8601\n"
    "               with its UTC offset, \"...Z\" under --utc), instant_us\n"
    "               (microseconds since the epoch), time_zone (the zone \"time\"\n"
    "               is read in) and device, each null when not known. A text or\n"
    "               name that is not valid UTF-8 has each invalid run replaced\n"
    "               by U+FFFD, and its exact bytes in \"text_base64\"\n"
    "               (\"module_base64\", \"file_base64\"; standard base64).\n"
    "               --output-fields=F,... keeps only those keys.\n"
    "  json-pretty  the same object over indented lines\n"
    "On a terminal, text matched by --grep is highlighted; colour follows\n"
    "NO_COLOR, SYSTEMD_COLORS and TERM=dumb. A query that selects nothing\n"
    "prints \"-- No entries --\" on a terminal.\n";

const char READING_NOTES[] =
    "The reading commands never change the store and pass over links,\n"
    "hard-linked files, devices, FIFOs and sockets (a note on standard error\n"
    "each, unless -q), staging directories, and files deleted while read.\n";

// `text`'s lines, each after `indent` spaces but the first.
void put_indented(const char* text, size_t indent, FILE* out) {
    // `text` must not be null; an empty one gives just the closing line end.
    for (const char* p = text; *p; ++p) {
        fputc(*p, out);
        // Indents only when another character follows, so a text that ends in a line end leaves no
        // trailing spaces. Reading p[1] stays in bounds, since *p is not the terminator and so at
        // least the terminator follows.
        if (*p == '\n' && p[1]) fprintf(out, "%*s", static_cast<int>(indent), "");
    }
    fputc('\n', out);
}

// `left` then `text` from `column` on (on the next line when `left` is long).
void put_row(const std::string& left, const char* text, size_t column, FILE* out) {
    fputs(left.c_str(), out);
    // The + 1 keeps at least one space between the columns, and keeps the unsigned subtraction
    // below from wrapping round. For column 24, a `left` of 23 characters is padded with one
    // space; one of 24 sends the text to the next line.
    if (left.size() + 1 > column) {
        fprintf(out, "\n%*s", static_cast<int>(column), "");
    } else {
        fprintf(out, "%*s", static_cast<int>(column - left.size()), "");
    }
    put_indented(text, column, out);
}

// The left cell of an option's row. The form of the value name tells how the value is given: bare
// when it is required, in brackets when it may be left out.
std::string option_spelling(const option_row& option) {
    std::string left = "  ";
    if (option.short_name) left += std::string("-") + option.short_name + ", ";
    left += option.name;
    if (option.value_name) {
        if (option.value == takes::value) {
            left += std::string(" ") + option.value_name;
        } else if (option.flag == OPT_LINES) {
            // Among the optional values only this one is shown as a separate word, as in " [N]";
            // the others are shown attached with an equals sign, as in "[=N]".
            left += std::string(" [") + option.value_name + "]";
        } else {
            left += std::string("[=") + option.value_name + "]";
        }
    }
    return left;
}

}  // namespace

void print_usage(FILE* out) {
    fputs("usage: plog COMMAND [ARGUMENTS]      (plog COMMAND --help for each)\n"
          "       plog [OPTIONS]                 (show's: plog alone shows the store)\n\n",
          out);
    for (const command_row& command : command_rows()) {
        // Two spaces and the one after the name count towards the column, so name and arguments
        // together may take 41 characters before the summary drops to the next line.
        put_row(std::string("  ") + command.name + " " + command.arguments, command.summary,
                COMMAND_COLUMN, out);
    }
    // Not in the command rows: dispatch() in plog.cpp answers these two before it looks for a
    // command.
    fputs("  --help, --version\n\n", out);
    fputs(EXAMPLES, out);
}

void print_command_help(const command_row& command, FILE* out) {
    fprintf(out, "usage: plog %s %s\n\n", command.name, command.arguments);
    fputs(command.text, out);
    // The options are a set of OPT_ bits. Zero marks a command that parses its own arguments (see
    // run_command() in plog.cpp); it gets no option list and none of the shared notes below.
    if (command.options) {
        fputs("\nOptions:\n", out);
        for (const option_row& option : option_rows()) {
            if (command.options & option.flag) put_row(option_spelling(option), option.help, OPTION_COLUMN, out);
        }
    }
    // May be null. Each section from the options on brings its own blank line before it, so one
    // left out leaves no gap.
    if (command.notes) {
        fputs("\n", out);
        fputs(command.notes, out);
    }
    if (command.options & OPT_SINCE) {
        fputs("\n", out);
        fputs(TIME_NOTES, out);
    }
    if (command.options & OPT_FORMAT) {
        fputs("\n", out);
        fputs(OUTPUT_NOTES, out);
    }
    // Either bit is enough, and a command with both still gets the notes once.
    if (command.options & (OPT_ROOT | OPT_BUNDLE)) {
        fputs("\n", out);
        fputs(READING_NOTES, out);
    }
}

}  // namespace plog
