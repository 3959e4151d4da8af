// The property call of libcutils (platform <cutils/properties.h>).
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key`, or `default_value` when the property is unset
// or empty, into `value` (PROPERTY_VALUE_MAX bytes); returns its length.
int property_get(const char* key, char* value, const char* default_value);

#ifdef __cplusplus
}
#endif
