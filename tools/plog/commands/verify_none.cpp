// Builds without libarchive: verify is refused.
#include <stdio.h>

#include "commands/commands.h"

namespace plog {

int command_verify(const std::vector<const char*>&) {
    fprintf(stderr, "plog: verify is not part of this build of plog\n");
    return 2;
}

}  // namespace plog
