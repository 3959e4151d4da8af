// Times typed on the command line (--since, --until), in the forms
// journalctl users type:
//
//   2026-03-01                      that day, 00:00:00
//   2026-03-01 14:30[:15]           local time ("T" may stand for the space)
//   2026-03-01T14:30:15+02:00       ISO 8601 with a zone: Z, +HH, +HHMM, +HH:MM
//   14:30[:15]                      today
//   today, yesterday, tomorrow      00:00:00 of that day; now
//   -2h, -1h30m, -3d, +10m          relative to now (s, m, h, d, w;
//   2h ago, 1h 30m ago              long unit names too)
//   @1767225600                     seconds since the epoch
//
// Fractions of a second are accepted and dropped. A date that does not
// exist (2026-02-31) or a field out of range is an error, never a time.
#pragma once

#include <time.h>

#include <string>

#include "reader/record_time.h"

namespace plog {

struct time_context {
    time_t now;                                 // the clock at start
    local_seconds (*to_local)(time_t);          // a system time on the local calendar
};

// Reads `text`; on failure returns false and sets `problem` to why.
bool parse_time_value(const char* text, const time_context& context, local_seconds* out,
                      std::string* problem);

}  // namespace plog
