#include <stdio.h>

#include "plog.h"

namespace plog {

int command_follow(const std::vector<const char*>&) { return 2; }

}  // namespace plog
