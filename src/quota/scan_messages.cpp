#include "quota/scan_messages.h"

#include <stdio.h>
#include <string.h>

#include "messages.h"
#include "paths.h"
#include "platform/log.h"

namespace korvane {

shown_entry::shown_entry(const char* dir, const char* name) {
    snprintf(text_, sizeof text_, "%s/%s", dir, name);
}

__attribute__((noinline)) void log_stat_failure(scanned where, const char* dir, const char* name,
                                                int err) {
    shown_entry entry(dir, name);
    if (where == scanned::root) {
        KORVANE_LOG(MSG_ROOT_ENTRY_STAT_FAIL, entry.c_str(), strerror(err));
    } else {
        KORVANE_LOG(MSG_MODULE_ENTRY_STAT_FAIL, entry.c_str(), strerror(err));
    }
}

__attribute__((noinline)) void log_open_failure(const char* dir, const char* name, int err) {
    KORVANE_LOG("Open Directory %s Error：%s\n", shown_entry(dir, name).c_str(), strerror(err));
}

}  // namespace korvane
