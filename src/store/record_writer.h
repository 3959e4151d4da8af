#pragma once

namespace korvane {

// Writes one record; see write_file in korvane_utils.h.
int write_file(const char* module, const char* file_name, const char* content, int append,
               int with_header);

// Forgets the files whose append lock was held past the wait (the test
// variant, between tests: a new file may reuse an inode number).
void forget_stuck_locks();

}  // namespace korvane
