#include "quota/module_trim.h"

namespace korvane {

// PLACEHOLDER: the module trim is not built yet.
void trim_module_dir(const char*) {}

}  // namespace korvane
