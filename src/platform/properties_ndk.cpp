// System properties in an NDK build. libcutils, which provides property_get
// on the platform, is not part of the NDK, so this reads through bionic's
// public __system_property_get and keeps libcutils' contract: the default
// when the property is unset or empty, cut to PROPERTY_VALUE_MAX - 1 bytes
// like every value, and the length of the text left in `value`.
#include <string.h>
#include <sys/system_properties.h>

#include "platform/properties.h"

// __system_property_get writes up to PROP_VALUE_MAX bytes into the
// caller's buffer, which holds PROPERTY_VALUE_MAX.
static_assert(PROP_VALUE_MAX <= PROPERTY_VALUE_MAX, "a property value must fit the caller's buffer");

extern "C" __attribute__((visibility("hidden"))) int property_get(const char* key, char* value,
                                                                 const char* default_value) {
    int len = key ? __system_property_get(key, value) : 0;
    if (len > 0) return len;
    if (!default_value) {
        value[0] = '\0';
        return 0;
    }
    size_t n = strlen(default_value);
    if (n > PROPERTY_VALUE_MAX - 1) n = PROPERTY_VALUE_MAX - 1;
    memcpy(value, default_value, n);
    value[n] = '\0';
    return static_cast<int>(n);
}
