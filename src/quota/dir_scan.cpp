/*
 * Formats the messages for a scan's failed status reading or open. The caller passes the error
 * number it saved, because building the "dir/name" text first could change errno before strerror
 * runs.
 */
#include "quota/dir_scan.h"

#include <stdio.h>
#include <string.h>

#include "platform/log.h"
#include "paths.h"

namespace korvane {

shown_entry::shown_entry(const char* dir, const char* name) {
    snprintf(text_, sizeof text_, "%s/%s", dir, name);
}

__attribute__((noinline)) void log_stat_failure(const char* dir, const char* name, int err,
                                                int place) {
    KORVANE_LOG("Get stat on %s Error：%s  --%d\n", shown_entry(dir, name).c_str(), strerror(err),
                place);
}

__attribute__((noinline)) void log_open_failure(const char* dir, const char* name, int err) {
    KORVANE_LOG("Open Directory %s Error：%s\n", shown_entry(dir, name).c_str(), strerror(err));
}

}  // namespace korvane
