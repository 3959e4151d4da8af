// plog: the command-line client of the log store.
#pragma once

#include <stdint.h>

#include "quota/limits.h"

namespace plog {

// Runs one plog command line; returns the process exit status.
int run(int argc, char** argv);

// The limits as the next record will see them: the settings values read
// by the library's own rule, else the defaults.
korvane::store_limits limits_in_force();

}  // namespace plog
