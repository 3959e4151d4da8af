// The clock of the production library: the system's.
#include "clock.h"

namespace korvane {

int64_t clock_now() { return system_clock_now(); }

}  // namespace korvane
