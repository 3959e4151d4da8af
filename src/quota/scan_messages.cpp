/*
 * Builds the bounded "dir/name" text that both failure messages print; the stat message's wording
 * follows the directory level being scanned.
 */
#include "quota/scan_messages.h"

#include <stdio.h>
#include <string.h>

#include "messages.h"
#include "paths.h"
#include "platform/log.h"

namespace korvane {

// Only ever shown: a path too long for the text ends in "..." to say so.
shown_entry::shown_entry(const char* dir, const char* name) {
    // snprintf returns the full length even when it cuts the text, which is how the cut is noticed
    // below.
    int n = snprintf(text_, sizeof text_, "%s/%s", dir, name);
    if (n < 0) {
        text_[0] = '\0';
    } else if (static_cast<size_t>(n) >= sizeof text_) {
        // The four bytes include the terminator: with a 10-byte buffer, "/logs/abcdef" is first
        // cut to "/logs/abc", then becomes "/logs/...".
        memcpy(text_ + sizeof text_ - 4, "...", 4);
    }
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
    KORVANE_LOG(MSG_OPEN_DIR_FAIL, shown_entry(dir, name).c_str(), strerror(err));
}

}  // namespace korvane
