#include "quota/dir_scan.h"

#include <stdio.h>

namespace korvane {

shown_entry::shown_entry(const char* dir, const char* name) {
    snprintf(text_, sizeof text_, "%s/%s", dir, name);
}

}  // namespace korvane
