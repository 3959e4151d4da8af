// A build without the report page (no npm packages, or the device build).
#include "commands/commands.h"
#include "reader/failure.h"

namespace plog {

// As every part a build leaves out: a usage error.
int read_report(reading_options&) { return usage("report", "the report page is not part of this build of plog"); }

}  // namespace plog
