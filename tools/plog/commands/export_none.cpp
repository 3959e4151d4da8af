// Builds without libarchive or libcrypto: export is refused.
#include <stdio.h>

#include "commands/commands.h"
#include "reader/reading_options.h"

namespace plog {

int read_export(reading_options&) {
    fprintf(stderr, "plog: export is not part of this build of plog\n");
    return 2;
}

}  // namespace plog
