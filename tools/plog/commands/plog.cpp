#include "commands/plog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reader/bundle_reader.h"
#include "commands/commands.h"
#include "commands/help_text.h"
#include "reader/reading_options.h"
#include "reader/store_files.h"
#include "reader/text_matcher.h"

// The build names the product version (CMake from the project, the
// platform build in Android.bp).
#ifndef PLOG_VERSION
#define PLOG_VERSION "unknown"
#endif

namespace plog {
namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

bool is_help(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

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

int usage_error(const std::string& problem) {
    fprintf(stderr, "plog: %s\n(see plog --help)\n", problem.c_str());
    return EXIT_USAGE;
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

// Whether `args` ask for the command's help: anywhere for a reading
// command; for the others only first (a TEXT or COMMAND may be "--help").
bool asks_help(const command_row& command, const std::vector<const char*>& args) {
    if (!args.empty() && is_help(args[0])) return true;
    for (size_t i = 0; command.options && i < args.size(); ++i) {
        if (is_help(args[i])) return true;
    }
    return false;
}

int run_command(const command_row& command, const std::vector<const char*>& args) {
    if (asks_help(command, args)) {
        print_command_help(command, stdout);
        return 0;
    }
    if (!command.options) return command.run(args);
    reading_options options;
    int status = parse_reading_options(command.name, args, command.options, &options);
    if (status != 0) return status;
    set_quiet_notes(options.quiet);
    return command.read(options);
}

int dispatch(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const char* name = argv[1];
    std::vector<const char*> args(argv + 2, argv + argc);
    if (is_help(name) || strcmp(name, "help") == 0) {
        print_usage(stdout);
        return 0;
    }
    if (strcmp(name, "--version") == 0) {
        print_version();
        return 0;
    }
    const command_row* command = find_command(name);
    if (!command) return usage_error(std::string("unknown command \"") + name + "\"");
    return run_command(*command, args);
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
