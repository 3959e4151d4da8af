// System properties, with the platform's own signature and constants. On the
// device this is libcutils (or the NDK's property call); elsewhere the build
// links a stand-in.
#pragma once

#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value` when the property is not
// set) into `value`, cut to PROPERTY_VALUE_MAX - 1 bytes; returns its length.
extern "C" int property_get(const char* key, char* value, const char* default_value);
