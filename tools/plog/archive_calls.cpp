#include "archive_calls.h"

#include <stdio.h>

#include "library_loader.h"

#ifndef PLOG_LIBARCHIVE_SONAME
#define PLOG_LIBARCHIVE_SONAME "libarchive.so"
#endif

namespace plog {

const archive_calls* load_archive(const char* part) {
    static archive_calls calls;
    static int state = 0;  // 0 not tried, 1 loaded, -1 failed
    if (state == 0) {
        state = -1;
        void* library = open_optional_library(PLOG_LIBARCHIVE_SONAME, part);
        if (!library) return nullptr;
        bool bound = true;
#define PLOG_ARCHIVE_BIND(name) bound = bind_call(library, #name, &calls.name) && bound;
        PLOG_ARCHIVE_CALLS(PLOG_ARCHIVE_BIND)
#undef PLOG_ARCHIVE_BIND
        if (!bound) {
            fprintf(stderr, "plog: %s lacks calls that %s needs\n", PLOG_LIBARCHIVE_SONAME, part);
            return nullptr;
        }
        state = 1;
    }
    return state == 1 ? &calls : nullptr;
}

}  // namespace plog
