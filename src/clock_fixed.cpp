// The clocks of the production library: the system's.
#include "clock.h"

namespace korvane {

int64_t clock_now() { return system_clock_now(); }

int64_t monotonic_now_ns() { return system_monotonic_now_ns(); }

}  // namespace korvane
