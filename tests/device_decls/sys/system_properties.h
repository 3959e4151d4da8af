// The public property call of bionic (NDK <sys/system_properties.h>).
#pragma once

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `name` (at most PROP_VALUE_MAX bytes with its zero)
// into `value`; returns its length, 0 when the property is not set.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif
