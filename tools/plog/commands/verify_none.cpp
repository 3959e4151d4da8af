// Builds without libarchive: verify is refused.
#include "commands/commands.h"
#include "reader/failure.h"

namespace plog {

int command_verify(const std::vector<const char*>&) {
    return usage("verify", "verify is not part of this build of plog");
}

}  // namespace plog
