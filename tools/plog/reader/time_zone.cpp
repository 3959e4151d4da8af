#include "reader/time_zone.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/properties.h"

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
    forget_utc_offsets();
    return true;
}

std::string local_zone_name() {
    const char* tz = getenv("TZ");
    if (tz && *tz) return tz[0] == ':' ? tz + 1 : tz;
    // A device names its zone in a property; a Linux host by the link.
    char zone[PROPERTY_VALUE_MAX];
    property_get("persist.sys.timezone", zone, "");
    if (zone[0]) return zone;
    char target[PATH_MAX];
    ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char* marker = strstr(target, "zoneinfo/");
        if (marker) return marker + strlen("zoneinfo/");
    }
    tzset();
    return tzname[0];
}

}  // namespace plog
