// Builds without a JSON library: --json is refused.
#include "record_output.h"

namespace plog {

bool json_supported() { return false; }

size_t json_bound(const record_out&) { return 0; }

char* write_json(char* at, const record_out&) { return at; }

char* write_json_pretty(char* at, const record_out&) { return at; }

}  // namespace plog
