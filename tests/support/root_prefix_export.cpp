// The test variant's root-prefix setter under a C name, exported from the
// shared build of the test variant that the Java and Rust binding tests
// load (the production library has no setter).
#include "testing/root_prefix.h"

extern "C" __attribute__((visibility("default"))) int korvane_set_root_prefix_for_testing(
    const char* prefix) {
    return prefix != nullptr && korvane::set_root_prefix_for_testing(prefix) ? 0 : -1;
}
