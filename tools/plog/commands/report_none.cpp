// A build without the report page (no npm packages, or the device build).
#include <stdio.h>

#include "commands/commands.h"

namespace plog {

int read_report(reading_options&) {
    // As every part a build leaves out: a usage error.
    fprintf(stderr, "plog report: the report page is not part of this build of plog\n");
    return 2;
}

}  // namespace plog
