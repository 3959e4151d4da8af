#pragma once

#include "store/append_lock.h"  // forget_stuck_locks, for the test variant

namespace korvane {

// Writes one record; see write_file in korvane_utils.h.
int write_file(const char* module, const char* file_name, const char* content, int append,
               int with_header);


}  // namespace korvane
