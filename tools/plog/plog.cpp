#include "plog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture_rules.h"
#include "korvane_utils.h"
#include "paths.h"

namespace plog {
namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage: plog COMMAND [ARGUMENTS]\n"
    "\n"
    "  write [--header] MODULE FILE_NAME TEXT   append TEXT as one record\n"
    "  write [--header] MODULE FILE_NAME -      append each line of standard input\n"
    "  cmd [--header] MODULE FILE_NAME COMMAND...\n"
    "                                           run the commands, store their output\n"
    "  get KEY [SETTINGS_FILE]                  print the settings value of KEY (empty\n"
    "                                           when no entry carries KEY)\n"
    "  enabled KEY                              print whether collection KEY is on\n"
    "  kind PATH                                print directory, file or other\n"
    "  status [--root DIR]                      show the store and its limits\n"
    "  show [--root DIR] [--module M]... [--file PREFIX] [--since T] [--until T]\n"
    "       [--timezone ZONE] [--grep TEXT] [--json]\n"
    "                                           print the records, oldest first\n"
    "  follow [--root DIR] [--module M]... [--timezone ZONE] [--json]\n"
    "                                           print records as they land, until\n"
    "                                           interrupted\n"
    "  export [--root DIR] [--module M]... [--since T] [--until T] [--timezone ZONE]\n"
    "         -o FILE                           write the record files and a\n"
    "                                           manifest.json as a .tar.gz (-o -:\n"
    "                                           standard output)\n"
    "  --help                                   show this text\n"
    "\n"
    "FILE_NAME must contain MODULE followed by \"_\" (power_battery for power).\n"
    "Records go to the module's directory under the log root; the header\n"
    "block carries the time and the product version. Failures are logged on\n"
    "the platform log under the tag \"Collection\".\n"
    "\n"
    "Reading: --root DIR reads a store anywhere (a copy pulled from a device);\n"
    "without it the log root of the library. --module (repeatable) names module\n"
    "directories, --file selects file names that start with PREFIX, --grep\n"
    "records whose text contains TEXT.\n"
    "\n"
    "Times: a record's time is the one in its header block: the device's wall\n"
    "clock, with no zone. A record without a header has no exact time: it is\n"
    "shown with the time of the header before it in its file, else the stamp\n"
    "in the file's name, else the file's modification time, and it may have\n"
    "been written at any time from then until the file was last modified.\n"
    "T is YYYY-MM-DD, \"YYYY-MM-DD HH:MM:SS\" or relative: -30s, -10m, -2h, -1d,\n"
    "on the same wall clock. --since and --until select a record whose time\n"
    "lies in the window, and one without a header that may have been written\n"
    "in it; file names and modification times never leave out a record.\n"
    "Modification times and the clock are put on the device's wall clock in\n"
    "ZONE (--timezone Europe/Berlin for a copy read elsewhere; default: this\n"
    "machine's zone). follow gives a record without a header the time it\n"
    "landed.\n"
    "\n"
    "The reading commands never change the store and skip links, hard-linked\n"
    "files, devices, FIFOs and sockets (a file deleted while read is passed\n"
    "over quietly). Each record of show is one entry: time, module, file,\n"
    "text; further lines are indented, control bytes (C0 and C1) written as\n"
    "\\r, \\t, \\xNN and a backslash as \\\\; a record cut short (its writer\n"
    "stopped inside it) ends in [cut].\n"
    "\n"
    "--json writes one object per line: module, file, offset, time,\n"
    "time_source (\"header\", or what the time was inferred from:\n"
    "\"earlier_header\", \"file_name\", \"modified\", \"arrival\"), version (the\n"
    "header's, or null), text, and \"cut\": true for a cut record. A text or\n"
    "name that is not valid UTF-8 is written with each invalid byte replaced\n"
    "by U+FFFD, and its exact bytes follow in \"text_base64\" (\"module_base64\",\n"
    "\"file_base64\"; standard base64). export archives every file under its\n"
    "exact name; its manifest gives the device's time zone and UTC offset and\n"
    "lists the files skipped or unreadable. A build of plog without its JSON\n"
    "library (the device build, a cross build) refuses --json, and one without\n"
    "libarchive refuses export.\n"
    "\n"
    "Examples:\n"
    "  plog show --module power --since -2h --grep battery\n"
    "  plog show --root ./pulled/plog --json > records.jsonl\n"
    "  plog follow --module net\n"
    "  adb exec-out plog export -o - > bundle.tar.gz\n"
    "  plog status --root ./pulled/plog\n"
    "\n"
    "Exit status: 0 on success, 1 when the library refused or failed, a\n"
    "reading command could not read the root, a module or a file, or output\n"
    "could not be written, 2 for a usage error.\n";

int usage_error(const char* problem) {
    fprintf(stderr, "plog: %s\n(see plog --help)\n", problem);
    return EXIT_USAGE;
}

int library_failure(const char* call, int result) {
    fprintf(stderr, "plog: %s failed (%d); the platform log says why\n", call, result);
    return EXIT_FAILED;
}

// Takes a leading --header from the arguments.
bool take_header_flag(std::vector<const char*>& args) {
    if (!args.empty() && strcmp(args[0], "--header") == 0) {
        args.erase(args.begin());
        return true;
    }
    return false;
}

bool check_tag(const char* module, const char* file_name) {
    switch (korvane::check_module_tag(module, file_name)) {
        case korvane::tag_check::belongs:
            return true;
        case korvane::tag_check::foreign:
            fprintf(stderr, "plog: FILE_NAME \"%s\" does not contain the module tag \"%s_\"\n",
                    file_name, module);
            return false;
        case korvane::tag_check::module_too_long:
            break;
    }
    fprintf(stderr, "plog: MODULE is longer than %zu bytes\n", korvane::MODULE_TAG_CAPACITY - 2);
    return false;
}

int write_lines_from_stdin(const char* module, const char* file_name, int header) {
    std::string line;
    int failures = 0;
    int c;
    bool pending = false;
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
            line.push_back(static_cast<char>(c));
            pending = true;
        }
    }
    if (pending) flush();
    if (failures) {
        fprintf(stderr, "plog: %d line(s) not written; the platform log says why\n", failures);
        return EXIT_FAILED;
    }
    return 0;
}

int command_write(std::vector<const char*> args) {
    int header = take_header_flag(args) ? 1 : 0;
    if (args.size() != 3) return usage_error("write needs MODULE FILE_NAME TEXT");
    if (!check_tag(args[0], args[1])) return EXIT_USAGE;
    if (strcmp(args[2], "-") == 0) return write_lines_from_stdin(args[0], args[1], header);
    int result = write_data(args[0], args[1], args[2], header);
    if (result < 0) return library_failure("write_data", result);
    printf("%d bytes written\n", result);
    return 0;
}

int command_cmd(std::vector<const char*> args) {
    int header = take_header_flag(args) ? 1 : 0;
    if (args.size() < 3) return usage_error("cmd needs MODULE FILE_NAME COMMAND...");
    if (!check_tag(args[0], args[1])) return EXIT_USAGE;
    std::vector<const char*> cmds(args.begin() + 2, args.end());
    int result = write_cmd(args[0], args[1], cmds.data(), static_cast<int>(cmds.size()), header);
    if (result < 0) return library_failure("write_cmd", result);
    return 0;
}

int command_get(const std::vector<const char*>& args) {
    if (args.empty() || args.size() > 2) return usage_error("get needs KEY [SETTINGS_FILE]");
    const char* path = args.size() == 2 ? args[1] : korvane::app_settings_path();
    const char* value = parse_xml(path, args[0]);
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
    int result = is_dir(args[0]);
    printf("%s\n", result == 1 ? "directory" : result == 0 ? "file" : "other");
    return 0;
}

// Output through stdio is checked once, at the end: a write error is a
// failure, whatever the command made of its work.
int checked_output(int status) {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    int error = errno;
    fprintf(stderr, "plog: standard output cannot be written: %s\n",
            error ? strerror(error) : "write error");
    return EXIT_FAILED;
}

int dispatch(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const char* command = argv[1];
    std::vector<const char*> args(argv + 2, argv + argc);
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (strcmp(command, "write") == 0) return command_write(args);
    if (strcmp(command, "cmd") == 0) return command_cmd(args);
    if (strcmp(command, "get") == 0) return command_get(args);
    if (strcmp(command, "enabled") == 0) return command_enabled(args);
    if (strcmp(command, "kind") == 0) return command_kind(args);
    if (strcmp(command, "status") == 0) {
        if (args.empty()) return print_status(korvane::log_root_path(), false);
        if (args.size() == 2 && strcmp(args[0], "--root") == 0) return print_status(args[1], true);
        return usage_error("status takes only --root DIR");
    }
    if (strcmp(command, "show") == 0) return command_show(args);
    if (strcmp(command, "follow") == 0) return command_follow(args);
    if (strcmp(command, "export") == 0) return command_export(args);
    std::string problem = std::string("unknown command \"") + command + "\"";
    return usage_error(problem.c_str());
}

}  // namespace

int run(int argc, char** argv) {
    // Output that is not a terminal is written at the end in one piece
    // where it fits, so that the error of a failed write is the one seen.
    static char buffer[1 << 16];
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return checked_output(dispatch(argc, argv));
}

}  // namespace plog
