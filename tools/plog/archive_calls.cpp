/*
 * Fills a table of libarchive functions at run time, one member for each name that
 * PLOG_ARCHIVE_CALLS lists.
 */
#include "archive_calls.h"

#include <stdio.h>

#include "library_loader.h"

#ifndef PLOG_LIBARCHIVE_SONAME
#define PLOG_LIBARCHIVE_SONAME "libarchive.so"
#endif

namespace plog {

const archive_calls* load_archive(const char* part) {
    return load_calls<archive_calls>(PLOG_LIBARCHIVE_SONAME, part, [](void* library, archive_calls* calls) {
        bool bound = true;
// bind_call stands left of &&, so each name is tried even after one has failed.
#define PLOG_BIND(name) bound = bind_call(library, #name, &calls->name) && bound;
        PLOG_ARCHIVE_CALLS(PLOG_BIND)
#undef PLOG_BIND
        return bound;
    });
}

}  // namespace plog
