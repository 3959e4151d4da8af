#pragma once

#include "quota/record_context.h"

namespace korvane {

// Deletes stray entries directly in the log root and, when the record
// files of all module directories add up to the root limit of `context`
// or more, purges the module directory unchanged longest (judged from
// `context.now`). True when a module directory was purged. The caller has
// reloaded the limits (reload_limits) for `context`.
bool enforce_root_quota(const record_context& context);

// The same pass over the log root the caller holds open as `root_fd`,
// listed from its first entry.
bool enforce_root_quota(int root_fd, const record_context& context);

}  // namespace korvane
