// The clock of the production library: the system's.
#include "clock.h"

namespace korvane {

time_t clock_now() { return system_clock_now(); }

}  // namespace korvane
