// Compiled, never run, by scripts/check-platform-headers against the real
// liblog and libcutils headers. The library's own declarations come first;
// the real headers then redeclare the same functions, so a signature or
// linkage that differs fails to compile, and each constant the library
// defines for itself must have the real header's value.
#include "platform/log.h"
#include "platform/properties.h"

namespace {

constexpr int k_library_system_buffer = LOG_ID_SYSTEM;
constexpr int k_library_debug_priority = ANDROID_LOG_DEBUG;
constexpr int k_library_property_value_max = PROPERTY_VALUE_MAX;

}  // namespace

// The real headers define these themselves (enumerators and a macro).
#undef LOG_ID_SYSTEM
#undef ANDROID_LOG_DEBUG
#undef PROPERTY_VALUE_MAX

#include <android/log.h>
#include <cutils/properties.h>
#include <log/log.h>

static_assert(k_library_system_buffer == LOG_ID_SYSTEM, "system log buffer");
static_assert(k_library_debug_priority == ANDROID_LOG_DEBUG, "debug priority");
static_assert(k_library_property_value_max == PROPERTY_VALUE_MAX, "property value capacity");
