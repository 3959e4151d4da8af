// plog's commands as a table: each command's name, its help and the
// reading options it accepts (reading_options.h), and what runs it, in one
// row. The dispatcher and --help read the same rows, so what a command's
// help lists is what it accepts. A new command is a new row in
// commands.cpp; a reading command gets its options parsed by its row and
// reads the store through the reader core (store_reader.h).
#pragma once

#include <vector>

#include "reader/reading_options.h"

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

// The commands' entry points, each in a file of its own.
// The reading commands (commands.h), each given its options: status
// prints the store (or bundle) at a glance, as text or JSON.
int read_status(reading_options& options);
int read_show(reading_options& options);
int read_follow(reading_options& options);
int read_export(reading_options& options);
int read_stats(reading_options& options);
int read_report(reading_options& options);
// show --disk-usage: what the selected modules' record files take up.
int print_disk_usage(reading_options& options);

// The commands of their own arguments (those after the command's name).
int command_write(const std::vector<const char*>& args);
int command_cmd(const std::vector<const char*>& args);
int command_get(const std::vector<const char*>& args);
int command_enabled(const std::vector<const char*>& args);
int command_kind(const std::vector<const char*>& args);
int command_verify(const std::vector<const char*>& args);

// Every command, in the order plog --help lists them.
const std::vector<command_row>& command_rows();

// The row of `name`, or nullptr.
const command_row* find_command(const char* name);

}  // namespace plog
