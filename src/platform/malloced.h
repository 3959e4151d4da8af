// Ownership of what malloc gave: released with free when its owner goes,
// on every path out of the call.
#pragma once

#include <stdlib.h>

#include <memory>

namespace korvane {

struct free_deleter {
    void operator()(void* p) const { free(p); }
};

// A zero-terminated text allocated with malloc (strdup).
using malloced_text = std::unique_ptr<char, free_deleter>;

}  // namespace korvane
