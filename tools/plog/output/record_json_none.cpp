// A build without libcrypto: no JSON form. Reading options refuse --json,
// so these are never reached.
#include "output/record_output.h"

namespace plog {

bool json_supported() { return false; }

size_t json_bound(const record_out&) { return 0; }
char* write_json(char* at, const record_out&) { return at; }
char* write_json_pretty(char* at, const record_out&) { return at; }
void write_json_record(output&, const record_out&) {}
void write_json_pretty_record(output&, const record_out&) {}
size_t base64_bound(size_t) { return 1; }
char* write_base64(char* at, std::string_view) { return at; }

}  // namespace plog
