/*
 * Decides by plain substring search whether a file name belongs to a module and which command text
 * runs, keeping no state between calls.
 */
#include "capture/capture_rules.h"

#include <stdio.h>
#include <string.h>

namespace korvane {

tag_check check_module_tag(const char* module, const char* file_name) {
    char tag[MODULE_TAG_CAPACITY];
    int n = snprintf(tag, sizeof tag, "%s_", module);
    // snprintf returns the uncut length: a 126-byte module gives 127 and fits, 127 bytes give 128
    // and are refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof tag) return tag_check::module_too_long;
    return strstr(file_name, tag) ? tag_check::belongs : tag_check::foreign;
}

const char* choose_command(const char* text) {
    if (strstr(text, "logcat")) return LOGCAT_COMMAND;
    // Matches inside words too: "stop x" runs the top command.
    if (strstr(text, "top")) return TOP_COMMAND;
    return strlen(text) < COMMAND_CAPACITY ? text : nullptr;
}

}  // namespace korvane
