// JSON lines, written directly. Texts that are not valid UTF-8 are written
// with each invalid run replaced by U+FFFD (nlohmann-json's rule, so the
// text reads the same as in the export manifest), plus the exact bytes in
// base64 (libcrypto's encoder, opened the first time such a text comes)
// under "text_base64".
#include <charconv>

#include "crypto_calls.h"
#include "json_text.h"
#include "record_output.h"

namespace plog {
namespace {

// Writes `text` inside a JSON string's quotes (the caller writes them,
// with the keys around); `valid` tells whether it was valid UTF-8.
char* write_string(char* at, std::string_view text, bool* valid = nullptr) {
    char* end = write_json_text(at, text);
    if (valid) *valid = end != nullptr;
    if (end) return end;
    return write_json_text_replacing(at, text);
}

// Room for the base64 of `size` bytes (the encoder ends it with a NUL).
size_t base64_bound(size_t size) { return 4 * ((size + 2) / 3) + 1; }

// Without libcrypto (said once on standard error) the base64 stays empty.
char* write_base64(char* at, std::string_view bytes) {
    const crypto_calls* crypto = load_crypto("the base64 of a text that is not UTF-8");
    if (!crypto) return at;
    int n = crypto->EVP_EncodeBlock(reinterpret_cast<unsigned char*>(at),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    return at + (n > 0 ? n : 0);
}

// The keys, the punctuation and the offset's digits, with room to spare.
constexpr size_t JSON_FIXED_MAX = 160;

}  // namespace

bool json_supported() { return true; }

size_t json_bound(const record_out& record) {
    const record_view& view = record.entry->view;
    return JSON_FIXED_MAX + base64_bound(view.text.size()) +
           JSON_ESCAPED_MAX * (record.module.size() + record.file.size() + view.time.size() +
                               view.version.size() + view.text.size());
}

char* write_json(char* at, const record_out& record) {
    const record_view& view = record.entry->view;
    at = put_bytes(at, "{\"module\":\"");
    at = write_string(at, record.module);
    at = put_bytes(at, "\",\"file\":\"");
    at = write_string(at, record.file);
    at = put_bytes(at, "\",\"offset\":");
    at = std::to_chars(at, at + 20, record.entry->offset).ptr;
    if (view.has_header) {
        at = put_bytes(at, ",\"time\":\"");
        at = put_bytes(at, view.time);  // a parsed header's time: digits and separators
        at = put_bytes(at, "\",\"version\":\"");
        at = write_string(at, view.version);
        at = put_bytes(at, "\",\"text\":\"");
    } else {
        at = put_bytes(at, ",\"time\":null,\"version\":null,\"text\":\"");
    }
    bool valid;
    at = write_string(at, view.text, &valid);
    if (!valid) {
        at = put_bytes(at, "\",\"text_base64\":\"");
        at = write_base64(at, view.text);
    }
    *at++ = '"';
    if (view.cut) at = put_bytes(at, ",\"cut\":true");
    return put_bytes(at, "}\n");
}

}  // namespace plog
