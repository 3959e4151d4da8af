#include "quota/root_quota.h"

#include "quota/limits.h"

namespace korvane {

// PLACEHOLDER: the root scan and purge are not built yet.
void enforce_root_quota() { reload_limits(); }

}  // namespace korvane
