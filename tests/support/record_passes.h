// The quota passes as one record runs them, with the clock and the limits
// of the moment: the forms the pass tests call.
#pragma once

#include "clock.h"
#include "quota/limits.h"
#include "quota/module_trim.h"
#include "quota/record_context.h"
#include "quota/root_quota.h"

namespace korvane_test {

// The clock now and the limits in force, as the writer takes them after
// its reload.
inline korvane::record_context context_now() {
    return {korvane::clock_now(),
            {korvane::max_file_size(), korvane::max_module_size(), korvane::max_root_size()}};
}

// The root pass as the writer runs it: the limits reloaded first.
inline bool enforce_root_quota_now() {
    return korvane::enforce_root_quota({korvane::clock_now(), korvane::reload_limits()});
}

inline void trim_module_dir_now(int module_fd, const char* shown_path) {
    korvane::trim_module_dir(module_fd, shown_path, context_now());
}

}  // namespace korvane_test
