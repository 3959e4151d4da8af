// The part of bionic's <string.h> the device seam uses.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t strlen(const char* s);
void* memcpy(void* dst, const void* src, size_t n);

#ifdef __cplusplus
}
#endif
