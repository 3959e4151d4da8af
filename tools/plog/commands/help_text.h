// plog's help, made from the command rows (commands.h) and the option rows
// (reading_options.h): what a command's help lists is what it accepts.
#pragma once

#include <stdio.h>

#include "commands/commands.h"

namespace plog {

// plog --help: every command, examples, the exit statuses.
void print_usage(FILE* out);

// plog COMMAND --help: its usage line, its text, its options, its notes.
void print_command_help(const command_row& command, FILE* out);

}  // namespace plog
