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

struct reading_options;
struct store_walk;

// The limits a store is shown and forecast against, and where they come
// from: this machine's settings for the library's own store; for a bundle
// its manifest's (the device's at the export); for a copy, which holds no
// settings, the library's defaults.
enum class limits_source { settings, manifest, defaults };
struct shown_limits {
    korvane::store_limits limits;
    limits_source source;
};
shown_limits limits_of(const reading_options& options, bool bundle, const store_walk& walk);
const char* limits_source_name(limits_source source);
// The text lines' "limits" line, saying whose limits they are.
void print_limits_line(const korvane::store_limits& limits, limits_source source);

// Whether --root names another store than the library's own: a copy,
// whose device's free space and settings are not this machine's.
bool is_copy(const reading_options& options);

}  // namespace plog
