#include "store/latest_file.h"

namespace korvane {

// PLACEHOLDER: the append-target lookup is not built yet.
char* find_latest_file(const char*) { return nullptr; }

}  // namespace korvane
