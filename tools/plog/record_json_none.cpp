// Builds without a JSON library: --json is refused.
#include "record_output.h"

namespace plog {

bool json_supported() { return false; }

void append_json(std::string&, const record_out&) {}

}  // namespace plog
