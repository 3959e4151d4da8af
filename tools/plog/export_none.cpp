// Builds without libarchive or libcrypto: export is refused.
#include <stdio.h>

#include "plog.h"

namespace plog {

int command_export(const std::vector<const char*>&) {
    fprintf(stderr, "plog: export is not part of this build of plog\n");
    return 2;
}

}  // namespace plog
