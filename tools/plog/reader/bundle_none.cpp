// Builds without libarchive: bundles are refused.
#include <stdio.h>
#include <sys/stat.h>

#include "reader/bundle_reader.h"

namespace plog {

// Empty, yet it makes the nested type complete in this build too.
struct bundle_stream::state {};

bool bundles_supported() { return false; }

bool is_bundle_path(const char* root) {
    struct stat st;
    return stat(root, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Leaves its outputs as they were, so a caller has to go by the result.
bundle_load load_bundle(const char*, korvane::unique_fd*, std::vector<bundle_file>*, std::string*) {
    fprintf(stderr, "plog: reading bundles is not part of this build of plog\n");
    return bundle_load::failed;
}

manifest_frame read_manifest_frame(const std::string&) { return {}; }

}  // namespace plog
