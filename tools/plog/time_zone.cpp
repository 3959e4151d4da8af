#include "time_zone.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>


namespace plog {
namespace {

const char* zone_directory() {
    const char* dir = getenv("TZDIR");
    return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// A zone name the C library would quietly read as UTC when it has no file
// for it: a name without digits (POSIX TZ texts carry an offset).
bool is_zone_name(const char* zone) {
    for (const char* p = zone; *p; ++p) {
        if (*p >= '0' && *p <= '9') return false;
    }
    return true;
}

}  // namespace

bool use_time_zone(const char* zone) {
    if (!zone || !*zone) return false;
    const char* name = zone[0] == ':' ? zone + 1 : zone;
    struct stat st;
    if (is_zone_name(name) && stat(zone_directory(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string path = std::string(zone_directory()) + "/" + name;
        if (strstr(name, "..") || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
    }
    if (setenv("TZ", zone, 1) != 0) return false;
    tzset();
    return true;
}

}  // namespace plog
