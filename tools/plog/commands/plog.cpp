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
#include "reader/failure.h"
#include "reader/reading_options.h"
#include "reader/text_matcher.h"

// The build names the product version (CMake from the project, the
// platform build in Android.bp).
#ifndef PLOG_VERSION
#define PLOG_VERSION "unknown"
#endif

namespace plog {
namespace {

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

// Output through stdio is checked once, at the end: a write error is a
// failure, whatever the command made of its work.
int checked_output(int status) {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return status;
    int error = errno;
    return fail("standard output cannot be written: %s", error ? strerror(error) : "write error");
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
        return EXIT_OK;
    }
    if (!command.options) return command.run(args);
    reading_options options;
    int status = parse_reading_options(command.name, args, command.options, &options);
    if (status != EXIT_OK) return status;
    return command.read(options);
}

int dispatch(int argc, char** argv) {
    // plog alone, or plog and options (-f, -n 20, --grep X), is show, as
    // journalctl alone shows the journal.
    if (argc < 2) return run_command(*find_command("show"), {});
    const char* name = argv[1];
    std::vector<const char*> args(argv + 2, argv + argc);
    if (is_help(name) || strcmp(name, "help") == 0) {
        print_usage(stdout);
        return EXIT_OK;
    }
    if (strcmp(name, "--version") == 0) {
        print_version();
        return EXIT_OK;
    }
    if (name[0] == '-' && name[1] != '\0') {
        return run_command(*find_command("show"), std::vector<const char*>(argv + 1, argv + argc));
    }
    const command_row* command = find_command(name);
    if (!command) return usage(nullptr, std::string("unknown command \"") + name + "\"");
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
