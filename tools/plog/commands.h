// plog's commands as a table: each command's name, its help and the
// reading options it accepts (reading_options.h), and what runs it, in one
// row. The dispatcher and --help read the same rows, so what a command's
// help lists is what it accepts. A new command is a new row in
// commands.cpp; a reading command gets its options parsed by its row and
// reads the store through the reader core (store_reader.h).
#pragma once

#include <vector>

#include "reading_options.h"

namespace plog {

struct command_row {
    const char* name;
    const char* arguments;  // after the name in the usage line: "[OPTIONS]", "KEY [SETTINGS_FILE]"
    const char* summary;    // its line in plog --help (may hold "\n" and an indent)
    const char* text;       // its help, after the usage line and before its options
    unsigned options;       // the reading options it accepts; 0 for a command of its own arguments
    // A reading command runs with its options read; any other with its arguments.
    int (*read)(reading_options& options);
    int (*run)(const std::vector<const char*>& args);
    const char* notes;      // help after the options, or nullptr
};

// Every command, in the order plog --help lists them.
const std::vector<command_row>& command_rows();

// The row of `name`, or nullptr.
const command_row* find_command(const char* name);

}  // namespace plog
