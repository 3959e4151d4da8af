#include "capture/capture.h"

namespace korvane {

// PLACEHOLDER: the capture entry points are not built yet.
int write_data(const char*, const char*, const char*, int) { return -1; }
int write_cmd(const char*, const char*, const char* const*, int, int) { return -1; }

}  // namespace korvane
