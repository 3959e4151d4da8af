/*
 * Opens a shared library, reporting a failure with dlerror's reason. It remembers nothing itself:
 * load_calls keeps the outcome between calls.
 */
#include "parts/library_loader.h"

#include <stdio.h>

namespace plog {

void* open_optional_library(const char* soname, const char* part) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        fprintf(stderr, "plog: %s needs %s, which cannot be loaded: %s\n", part, soname,
                why ? why : "unknown error");
    }
    return library;
}

}  // namespace plog
