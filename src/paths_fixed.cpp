// Fixed paths of the production library: the build's root prefix (empty on
// the device) joined to each path at compile time.
#include "paths.h"

#ifndef KORVANE_ROOT_PREFIX
#define KORVANE_ROOT_PREFIX ""
#endif

namespace korvane {
namespace {

template <size_t N>
struct fixed_text {
    char text[N];
};

template <size_t N, size_t M>
constexpr fixed_text<N + M - 1> join(const char (&a)[N], const char (&b)[M]) {
    fixed_text<N + M - 1> out{};
    for (size_t i = 0; i + 1 < N; ++i) out.text[i] = a[i];
    for (size_t i = 0; i < M; ++i) out.text[N - 1 + i] = b[i];
    return out;
}

constexpr auto k_log_root = join(KORVANE_ROOT_PREFIX, LOG_ROOT);
constexpr auto k_app_settings = join(KORVANE_ROOT_PREFIX, APP_SETTINGS_PATH);
constexpr auto k_system_settings = join(KORVANE_ROOT_PREFIX, SYSTEM_SETTINGS_PATH);
constexpr auto k_data_partition = join(KORVANE_ROOT_PREFIX, DATA_PARTITION);
constexpr auto k_build_prop = join(KORVANE_ROOT_PREFIX, BUILD_PROP_PATH);

}  // namespace

const char* log_root_path() { return k_log_root.text; }
const char* app_settings_path() { return k_app_settings.text; }
const char* system_settings_path() { return k_system_settings.text; }
const char* data_partition_path() { return k_data_partition.text; }
const char* build_prop_path() { return k_build_prop.text; }

}  // namespace korvane
