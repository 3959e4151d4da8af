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

bool read_setting(const char* key, uint64_t* bytes) {
    const char* text = parse_xml(app_settings_path(), key);
    return text && read_megabytes(text, bytes);
}

}  // namespace

uint64_t max_file_size() { return g_max_file_size.load(std::memory_order_relaxed); }
uint64_t max_module_size() { return g_max_module_size.load(std::memory_order_relaxed); }
uint64_t max_root_size() { return g_max_root_size.load(std::memory_order_relaxed); }

void reload_limits() {
    uint64_t bytes;
    if (read_setting("file_size", &bytes)) {
        g_max_file_size.store(bytes, std::memory_order_relaxed);
        g_max_module_size.store(bytes, std::memory_order_relaxed);
    }
    if (read_setting("dir_size", &bytes)) g_max_root_size.store(bytes, std::memory_order_relaxed);
}

}  // namespace korvane
