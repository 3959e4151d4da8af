// Test variant only: puts the limits back to their defaults, as a freshly
// loaded library has them, so that no test sees what another applied.
// Call it while no other thread uses the library.
#pragma once

namespace korvane {

void reset_limits_for_testing();

}  // namespace korvane
