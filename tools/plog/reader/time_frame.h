// What places a store's records in absolute time and on a device: the
// zone their wall-clock times were written in, when it is known, the
// form times are shown in, and the device they came from.
#pragma once

#include <string>

namespace plog {

struct time_frame {
    // Whether the zone of the store's wall-clock times is known: the
    // machine's own when reading the library's own store (live), the zone
    // --timezone names, or a bundle manifest's. A store directory given by
    // --root may have been copied from another device: its zone is unknown
    // unless --timezone says it.
    bool zone_known = false;
    std::string zone;    // its name, when known
    bool utc = false;    // --utc: times shown and read in UTC
    std::string device;  // --device, else a bundle manifest's; empty when unknown
};

}  // namespace plog
