#pragma once

namespace korvane {

// Reloads the limits, deletes stray entries directly in the log root and,
// when the record files of all module directories add up to the root limit
// or more, purges the module directory unchanged longest. True when a
// module directory was purged.
bool enforce_root_quota();

}  // namespace korvane
