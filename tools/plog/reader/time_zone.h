// The zone a store's times are read in. Header and file-name times are the
// device's wall clock with no zone; modification times and the clock are
// absolute and are put on that wall clock through the zone chosen here
// (this machine's own unless the user names the device's).
#pragma once

#include <stdint.h>

#include <string>

#include "reader/record_time.h"

namespace plog {

// Makes `zone` (a zone name such as "Europe/Berlin", or a POSIX TZ text)
// the one local times are read in. False, changing nothing, when a zone
// name is not known to this machine.
bool use_time_zone(const char* zone);

// The name of the zone local times are read in now: TZ, else the device's
// zone property, else the zone /etc/localtime links to, else the C
// library's abbreviation.
std::string local_zone_name();

}  // namespace plog
