#include "quota/limits.h"

#include <atomic>

#include "paths.h"
#include "settings/settings_lookup.h"
#include "settings/settings_value.h"

namespace korvane {
namespace {

std::atomic<uint64_t> g_max_file_size{DEFAULT_MAX_FILE_SIZE};
std::atomic<uint64_t> g_max_module_size{DEFAULT_MAX_MODULE_SIZE};
std::atomic<uint64_t> g_max_root_size{DEFAULT_MAX_ROOT_SIZE};

bool read_size(const setting_query& query, uint64_t* bytes) {
    return query.answered && read_megabytes(query.value, bytes);
}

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
    uint64_t bytes;
    if (read_size(queries[0], &bytes)) {
        g_max_file_size.store(bytes, std::memory_order_relaxed);
        g_max_module_size.store(bytes, std::memory_order_relaxed);
    }
    if (read_size(queries[1], &bytes)) g_max_root_size.store(bytes, std::memory_order_relaxed);
}

}  // namespace korvane
