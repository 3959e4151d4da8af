// Builds without libarchive or libcrypto: export is refused.
#include "commands/commands.h"
#include "reader/failure.h"
#include "reader/reading_options.h"

namespace plog {

int read_export(reading_options&) {
    return usage("export", "export is not part of this build of plog");
}

}  // namespace plog
