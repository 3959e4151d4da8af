// Compiled, never run, by scripts/check-device-seam. On the device the
// seam's declarations are resolved by liblog and libcutils themselves, so
// they must be the platform's own: a redeclaration with another signature
// fails to compile here, and so does a constant with another value.
#include <android/log.h>
#include <cutils/properties.h>

namespace {

constexpr int k_platform_system_buffer = LOG_ID_SYSTEM;
constexpr int k_platform_debug_priority = ANDROID_LOG_DEBUG;

}  // namespace

#include "platform/log.h"
#include "platform/properties.h"  // redefines PROPERTY_VALUE_MAX: must be identical

static_assert(LOG_ID_SYSTEM == k_platform_system_buffer, "system log buffer");
static_assert(ANDROID_LOG_DEBUG == k_platform_debug_priority, "debug priority");
