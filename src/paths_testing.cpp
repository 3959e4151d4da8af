// Fixed paths of the test variant: the root prefix is set at run time by
// each test, so tests run unprivileged and apart from each other. This file
// is linked only into the test variant of the library.
#include <cstdio>

#include "paths.h"
#include "testing/root_prefix.h"

namespace korvane {
namespace {

constexpr size_t k_capacity = 512;

struct test_paths {
    char log_root[k_capacity];
    char app_settings[k_capacity];
    char system_settings[k_capacity];
    char data_partition[k_capacity];
    char build_prop[k_capacity];
};

// Until a test sets its root, the paths lead nowhere: a test can never
// touch the device paths by forgetting to set one.
constexpr char k_unset_prefix[] = "/nonexistent/korvane-test-root-unset";

test_paths g_paths;

bool join(char (&out)[k_capacity], const char* prefix, const char* path) {
    int n = snprintf(out, sizeof out, "%s%s", prefix, path);
    return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

bool apply(const char* prefix) {
    test_paths next;
    if (!join(next.log_root, prefix, LOG_ROOT) ||
        !join(next.app_settings, prefix, APP_SETTINGS_PATH) ||
        !join(next.system_settings, prefix, SYSTEM_SETTINGS_PATH) ||
        !join(next.data_partition, prefix, DATA_PARTITION) ||
        !join(next.build_prop, prefix, BUILD_PROP_PATH)) {
        return false;
    }
    g_paths = next;
    return true;
}

const test_paths& paths() {
    if (g_paths.log_root[0] == '\0') apply(k_unset_prefix);
    return g_paths;
}

}  // namespace

bool set_root_prefix_for_testing(const char* prefix) { return apply(prefix); }

const char* log_root_path() { return paths().log_root; }
const char* app_settings_path() { return paths().app_settings; }
const char* system_settings_path() { return paths().system_settings; }
const char* data_partition_path() { return paths().data_partition; }
const char* build_prop_path() { return paths().build_prop; }

}  // namespace korvane
