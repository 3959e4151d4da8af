#include "store/record_writer.h"

namespace korvane {

// PLACEHOLDER: the record writer is not built yet.
int write_file(const char*, const char*, const char*, int, int) { return -1; }

}  // namespace korvane
