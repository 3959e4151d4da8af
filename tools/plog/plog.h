// plog: the command-line client of the log store.
#pragma once

#include <stdint.h>

#include <vector>

#include "quota/limits.h"

namespace plog {

// Runs one plog command line; returns the process exit status.
int run(int argc, char** argv);

struct reading_options;

// Prints the store (or bundle) at a glance on standard output, as text or
// JSON; only reads. A missing root is an error only when the user named it.
int print_status(const reading_options& options);

// The limits as the next record will see them: the settings values read
// by the library's own rule, else the defaults.
korvane::store_limits limits_in_force();

// The reading commands; each takes the arguments after its name.
int command_show(const std::vector<const char*>& args);
int command_follow(const std::vector<const char*>& args);
int command_export(const std::vector<const char*>& args);
int command_verify(const std::vector<const char*>& args);
int command_stats(const std::vector<const char*>& args);
int command_report(const std::vector<const char*>& args);

}  // namespace plog
