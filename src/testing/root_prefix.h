// Test variant only: sets the root prefix put in front of every fixed path.
// Call it before the library is used from more than one thread.
#pragma once

namespace korvane {

// Returns false (and keeps the previous prefix) when a path does not fit.
bool set_root_prefix_for_testing(const char* prefix);

}  // namespace korvane
