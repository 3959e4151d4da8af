// The name decisions of the append-target lookup, free of I/O: which
// directory entries may stand for a prefix's record file, and whether the
// chosen one still belongs to today. Record files are named
//
//   <prefix>_<YYYY-MM-DD>_<HHMMSS>.txt
//           ^            ^
//           V            U        (the last two underscores)
//
// and both tests work on that shape.
#pragma once

#include <cstddef>

#include "paths.h"
#include "store/record_format.h"

namespace korvane {

// The day key, prefix + "_" + date, lives in a name-sized buffer, which
// bounds the prefixes the lookup can answer for.
inline constexpr size_t MAX_LOOKUP_PREFIX_LENGTH = NAME_CAPACITY - 1 - 1 - DAY_LENGTH;

// True when `name` contains `prefix` and passes the piece test: with U the
// last "_" of the name and V the last "_" before U, the part before V is a
// beginning of the prefix; without a V, the part before U is the prefix
// itself. A name without "_" never passes.
bool passes_name_test(const char* name, const char* prefix);

// True when `candidate` sorts byte-wise above `prefix` and its beginning is
// at or after the day key prefix + "_" + `today` (a later date passes: the
// clock may have been set back). False when the day key does not fit
// NAME_CAPACITY.
bool passes_day_test(const char* candidate, const char* prefix, const char* today);

}  // namespace korvane
