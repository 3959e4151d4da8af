/*
 * Loads libarchive's call table on first use; load_calls keeps the outcome, failure included, for
 * later callers.
 */
#include "parts/archive_calls.h"

#include <stdio.h>

#include "parts/library_loader.h"

#ifndef PLOG_LIBARCHIVE_SONAME
#define PLOG_LIBARCHIVE_SONAME "libarchive.so"
#endif

namespace plog {

const archive_calls* load_archive(const char* part) {
    return PLOG_LOAD_CALLS(archive_calls, PLOG_ARCHIVE_CALLS, PLOG_LIBARCHIVE_SONAME, part);
}

}  // namespace plog
