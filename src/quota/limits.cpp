#include "quota/limits.h"

#include <atomic>

#include "paths.h"
#include "settings/settings_lookup.h"

namespace korvane {
namespace {

std::atomic<uint64_t> g_max_file_size{DEFAULT_MAX_FILE_SIZE};
std::atomic<uint64_t> g_max_module_size{DEFAULT_MAX_MODULE_SIZE};
std::atomic<uint64_t> g_max_root_size{DEFAULT_MAX_ROOT_SIZE};

const char* answer(const setting_query& query) { return query.answered ? query.value : nullptr; }

}  // namespace

uint64_t max_file_size() { return g_max_file_size.load(std::memory_order_relaxed); }
uint64_t max_module_size() { return g_max_module_size.load(std::memory_order_relaxed); }
uint64_t max_root_size() { return g_max_root_size.load(std::memory_order_relaxed); }

void reload_limits() {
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
        g_max_file_size.store(next.file, std::memory_order_relaxed);
        g_max_module_size.store(next.module, std::memory_order_relaxed);
    }
    if (next.root != in_force.root) g_max_root_size.store(next.root, std::memory_order_relaxed);
}

}  // namespace korvane
