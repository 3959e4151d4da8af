// How plog ends and how it says why. Every command ends with one of three
// exit statuses, and everything plog says on standard error begins
// "plog: "; a usage error ends with where the command's help is. The
// command's name is in the text where it matters ("write needs MODULE ..."),
// not in the prefix, so the reader core, which speaks for every command,
// says things the same way the commands do.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace plog {

enum exit_status : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // something could not be read or written, or a check found a difference
    EXIT_USAGE = 2,   // the command line asks for what plog (or this build of it) does not do
};

// A usage error: "plog: PROBLEM", then "(see plog COMMAND --help)", or
// "(see plog --help)" when `command` is nullptr. Returns EXIT_USAGE.
inline exit_status usage(const char* command, const std::string& problem) {
    if (command) {
        fprintf(stderr, "plog: %s\n(see plog %s --help)\n", problem.c_str(), command);
    } else {
        fprintf(stderr, "plog: %s\n(see plog --help)\n", problem.c_str());
    }
    return EXIT_USAGE;
}

// A failure: "plog: " and the message (a printf format, without the
// newline). Returns EXIT_FAILED.
inline exit_status fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline exit_status fail(const char* format, ...) {
    // Formatted first, so that the message goes out in one write.
    va_list values;
    va_start(values, format);
    va_list again;
    va_copy(again, values);
    int length = vsnprintf(nullptr, 0, format, values);
    va_end(values);
    std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    fprintf(stderr, "plog: %s\n", text.c_str());
    return EXIT_FAILED;
}

}  // namespace plog
