// The two floors a record's cost is measured against.
#pragma once

#include <string>

namespace korvane_bench {

// open + writev + fchmod + close of the record, nothing else.
void bare_append(const std::string& file, const char* text);

// The system calls one record of the design cannot avoid, in order, with
// no logic around them: the free-space query, the two directory
// preparations, the settings read, the root listing with one status
// reading per entry and per file one level down, the module listing with
// one per file, the append-target listing with one per entry, then the
// open, write, fchmod and close of the record file.
void design_floor(const std::string& prefix, const char* module, const char* target_name,
                  const char* text);

}  // namespace korvane_bench
