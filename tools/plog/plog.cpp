#include "plog.h"

#include <stdio.h>
#include <string.h>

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
    "       [--grep TEXT] [--json]              print the records, oldest first\n"
    "  follow [--root DIR] [--module M]... [--json]\n"
    "                                           print records as they land, until\n"
    "                                           interrupted\n"
    "  export [--root DIR] [--module M]... [--since T] [--until T] -o FILE\n"
    "                                           write the record files and a\n"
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
    "records whose text contains TEXT. T is YYYY-MM-DD, \"YYYY-MM-DD HH:MM:SS\"\n"
    "or relative: -30s, -10m, -2h, -1d (local time). A record without a header\n"
    "takes the time of the record before it in its file, else the stamp in the\n"
    "file's name, else the file's modification time. The reading commands\n"
    "never change the store and skip links, hard-linked files, FIFOs and\n"
    "sockets. Each record of show is one entry: time, module, file, text;\n"
    "further lines are indented, control bytes written as \\r, \\t, \\xNN and\n"
    "a backslash as \\\\; a record cut short at the end of its file ends in [cut].\n"
    "\n"
    "--json writes one object per line: module, file, offset, time and version\n"
    "(the header's texts, or null), text, and \"cut\": true for a cut record.\n"
    "A text that is not valid UTF-8 is written with each invalid byte replaced\n"
    "by U+FFFD, and its exact bytes follow in \"text_base64\" (standard base64).\n"
    "A build of plog without its JSON library (the device build, a cross build)\n"
    "refuses --json, and one without libarchive refuses export.\n"
    "\n"
    "Examples:\n"
    "  plog show --module power --since -2h --grep battery\n"
    "  plog show --root ./pulled/plog --json > records.jsonl\n"
    "  plog follow --module net\n"
    "  adb exec-out plog export -o - > bundle.tar.gz\n"
    "  plog status --root ./pulled/plog\n"
    "\n"
    "Exit status: 0 on success, 1 when the library refused or failed or a\n"
    "reading command could not read the root or a file, 2 for a usage error.\n";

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

}  // namespace

int run(int argc, char** argv) {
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

}  // namespace plog
