// plog: the command-line client of the log store.
#pragma once

#include <stdint.h>

#include <vector>

#include "quota/limits.h"

namespace plog {

// Runs one plog command line; returns the process exit status.
int run(int argc, char** argv);

struct reading_options;

// The limits as the next record will see them: the settings values read
// by the library's own rule, else the defaults.
korvane::store_limits limits_in_force();

// The reading commands (commands.h), each given its options: status
// prints the store (or bundle) at a glance, as text or JSON.
int read_status(reading_options& options);
int read_show(reading_options& options);
int read_follow(reading_options& options);
int read_export(reading_options& options);

// The commands of their own arguments (those after the command's name).
int command_write(const std::vector<const char*>& args);
int command_cmd(const std::vector<const char*>& args);
int command_get(const std::vector<const char*>& args);
int command_enabled(const std::vector<const char*>& args);
int command_kind(const std::vector<const char*>& args);
int command_verify(const std::vector<const char*>& args);

}  // namespace plog
