// The commands over the library's own calls: write, cmd, get, enabled and
// kind.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "capture/capture_rules.h"
#include "parts/library_calls.h"
#include "paths.h"
#include "commands/commands.h"
#include "reader/failure.h"
#include "reader/store_files.h"

namespace plog {
namespace {

// Returns what fail() returns, so that a command can end with it as its exit status.
int library_failure(const char* call, int result) {
    return fail("%s failed (%d); the platform log says why", call, result);
}

// Takes a leading --header from the arguments.
bool take_header_flag(std::vector<const char*>& args) {
    // Only the first argument counts: a later --header belongs to the TEXT or COMMAND. Erasing it
    // puts MODULE at args[0] whether or not the flag was given.
    if (!args.empty() && strcmp(args[0], "--header") == 0) {
        args.erase(args.begin());
        return true;
    }
    return false;
}

// EXIT_OK, or the usage error of `command` when FILE_NAME is no file of
// MODULE.
int check_tag(const char* command, const char* module, const char* file_name) {
    // Callers test the result as a condition, which relies on EXIT_OK being 0. There is no default
    // case, so a new tag_check value would fall through to the "too long" message until it gets
    // its own.
    switch (korvane::check_module_tag(module, file_name)) {
        case korvane::tag_check::belongs:
            return EXIT_OK;
        case korvane::tag_check::foreign:
            return usage(command, std::string("FILE_NAME \"") + file_name +
                                      "\" does not contain the module tag \"" + module + "_\"");
        case korvane::tag_check::module_too_long:
            break;
    }
    return usage(command, "MODULE is longer than " +
                              std::to_string(korvane::MODULE_TAG_CAPACITY - 2) + " bytes");
}

// Writes each line of standard input as a record of its own, without its line end, passing
// `header` with every one. A failed line is counted and the rest are still tried.
int write_lines_from_stdin(const korvane_calls& library, const char* module, const char* file_name,
                           int header) {
    std::string line;
    int failures = 0;
    // An int, so that EOF stays distinct from every byte value.
    int c;
    bool pending = false;
    auto flush = [&] {
        // Blank lines are no records.
        if (!line.empty() && library.write_data(module, file_name, line.c_str(), header) < 0) ++failures;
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
    // Covers a last line without a line end: "a\n\nb" gives the records a and b, the second
    // written here.
    if (pending) flush();
    if (failures) return fail("%d line(s) not written; the platform log says why", failures);
    return EXIT_OK;
}

}  // namespace

int command_write(const std::vector<const char*>& arguments) {
    std::vector<const char*> args = arguments;
    int header = take_header_flag(args) ? 1 : 0;
    if (args.size() != 3) return usage("write", "write needs MODULE FILE_NAME TEXT");
    if (int status = check_tag("write", args[0], args[1])) return status;
    // The arguments are checked before the library is loaded, so a usage error is reported even
    // where loading would fail.
    if (args[2][0] == '\0') return usage("write", "write: TEXT is empty (a record holds at least one byte)");
    const korvane_calls* library = load_korvane("write");
    if (!library) return EXIT_FAILED;
    // A TEXT of just "-" means standard input, so it cannot itself be written as a record this
    // way.
    if (strcmp(args[2], "-") == 0) return write_lines_from_stdin(*library, args[0], args[1], header);
    int result = library->write_data(args[0], args[1], args[2], header);
    if (result < 0) return library_failure("write_data", result);
    printf("%d bytes written\n", result);
    return 0;
}

int command_cmd(const std::vector<const char*>& arguments) {
    std::vector<const char*> args = arguments;
    int header = take_header_flag(args) ? 1 : 0;
    if (args.size() < 3) return usage("cmd", "cmd needs MODULE FILE_NAME COMMAND...");
    if (int status = check_tag("cmd", args[0], args[1])) return status;
    // Pointers to the caller's strings, not copies. For --header power power_x ls -l, the flag is
    // already gone and this holds ls and -l, with a count of 2.
    std::vector<const char*> cmds(args.begin() + 2, args.end());
    const korvane_calls* library = load_korvane("cmd");
    if (!library) return EXIT_FAILED;
    int result = library->write_cmd(args[0], args[1], cmds.data(), static_cast<int>(cmds.size()), header);
    if (result < 0) return library_failure("write_cmd", result);
    return 0;
}

int command_get(const std::vector<const char*>& args) {
    if (args.empty() || args.size() > 2) return usage("get", "get needs KEY [SETTINGS_FILE]");
    const char* path = args.size() == 2 ? args[1] : korvane::app_settings_path();
    const korvane_calls* library = load_korvane("get");
    if (!library) return EXIT_FAILED;
    const char* value = library->parse_xml(path, args[0]);
    // Null is reported as an unreadable file; anything else, even an empty string, is printed as
    // the value.
    if (!value) return fail("%s cannot be read as settings (missing, or not well-formed XML)", path);
    printf("%s\n", value);
    return 0;
}

int command_enabled(const std::vector<const char*>& args) {
    if (args.size() != 1) return usage("enabled", "enabled needs KEY");
    const korvane_calls* library = load_korvane("enabled");
    if (!library) return EXIT_FAILED;
    int result = library->needed_collection(args[0]);
    if (result < 0) return fail("the settings cannot be read (missing, or not well-formed XML)");
    // Both answers exit with 0, so a script has to read the word printed. Only 1 means enabled.
    printf("%s\n", result == 1 ? "enabled" : "disabled");
    return 0;
}

int command_kind(const std::vector<const char*>& args) {
    if (args.size() != 1) return usage("kind", "kind needs PATH");
    const korvane_calls* library = load_korvane("kind");
    if (!library) return EXIT_FAILED;
    int result = library->is_dir(args[0]);
    struct stat st;
    // A negative result alone does not tell a path that cannot be reached from one that is neither
    // file nor directory. stat() settles it: if it succeeds, the answer is "other" and no failure.
    if (result < 0 && stat(args[0], &st) != 0) {
        // Saved first, as building the shown name may change errno before strerror() reads it.
        int error = errno;
        return fail("%s: %s", shown_name(args[0]).c_str(), strerror(error));
    }
    printf("%s\n", result == 1 ? "directory" : result == 0 ? "file" : "other");
    return 0;
}

}  // namespace plog
