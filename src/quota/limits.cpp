#include "quota/limits.h"

#include "paths.h"
#include "quota/limit_storage.h"
#include "settings/settings_lookup.h"

namespace korvane {
namespace {

using limit_storage::max_file;
using limit_storage::max_module;
using limit_storage::max_root;

const char* answer(const setting_query& query) { return query.answered ? query.value : nullptr; }

}  // namespace

uint64_t max_file_size() { return max_file.load(std::memory_order_relaxed); }
uint64_t max_module_size() { return max_module.load(std::memory_order_relaxed); }
uint64_t max_root_size() { return max_root.load(std::memory_order_relaxed); }

store_limits reload_limits() {
    // Both keys from one parse, so the limits come from one version of the
    // file.
    setting_query queries[2];
    queries[0].key = "file_size";
    queries[1].key = "dir_size";
    lookup_settings(app_settings_path(), queries, 2);
    // Only what the settings set is stored: a value this pass did not read
    // never overwrites what another thread stored meanwhile.
    const store_limits in_force{max_file_size(), max_module_size(), max_root_size()};
    const store_limits next = apply_size_settings(in_force, answer(queries[0]), answer(queries[1]));
    if (next.file != in_force.file || next.module != in_force.module) {
        max_file.store(next.file, std::memory_order_relaxed);
        max_module.store(next.module, std::memory_order_relaxed);
    }
    if (next.root != in_force.root) max_root.store(next.root, std::memory_order_relaxed);
    return next;
}

}  // namespace korvane
