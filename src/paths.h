// Fixed paths and values of the library, in one place.
//
// Every fixed path is used with the build's root prefix in front of it:
// none in the device library, a fixed directory in a host build made with
// KORVANE_ROOT_PREFIX, and a per-test directory in the test variant. Code
// reads the prefixed paths through the functions below, never the bare
// constants.
#pragma once

#include <cstddef>

namespace korvane {

inline constexpr char LOG_ROOT[] = "/data/plog";
inline constexpr char APP_SETTINGS_PATH[] =
    "/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml";
inline constexpr char SYSTEM_SETTINGS_PATH[] = "/data/hmxcore/event_id_info.xml";
inline constexpr char DATA_PARTITION[] = "/data";
inline constexpr char BUILD_PROP_PATH[] = "/system/build.prop";

inline constexpr char LOG_TAG[] = "Collection";
inline constexpr int MIN_FREE_MB = 100;
inline constexpr char PRODUCT_VERSION_PROPERTY[] = "ro.pemu.product.version";

// Text capacities, terminating zero included.
inline constexpr size_t RECORD_PATH_CAPACITY = 256;
inline constexpr size_t NAME_CAPACITY = 128;

// The prefixed paths.
const char* log_root_path();
const char* app_settings_path();
const char* system_settings_path();
const char* data_partition_path();
const char* build_prop_path();

}  // namespace korvane
