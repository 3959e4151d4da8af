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

// The keys, the punctuation (the pretty form's too) and the offset's
// digits, with room to spare.
constexpr size_t JSON_FIXED_MAX = 256;

}  // namespace

bool json_supported() { return true; }

size_t json_bound(const record_out& record) {
    const record_view& view = record.entry->view;
    return JSON_FIXED_MAX + record.cursor.size() + base64_bound(view.text.size()) +
           JSON_ESCAPED_MAX * (record.module.size() + record.file.size() + view.time.size() +
                               view.version.size() + view.text.size());
}

namespace {

// The punctuation of one of the two JSON forms.
struct json_style {
    std::string_view open;   // before the first key
    std::string_view next;   // between a value and the next key
    std::string_view colon;  // between a key and its value
    std::string_view close;
};

constexpr json_style LINE = {"{", ",", ":", "}\n"};
constexpr json_style PRETTY = {"{\n  ", ",\n  ", ": ", "\n}\n"};

char* put_key(char* at, const json_style& style, bool first, std::string_view key) {
    at = put_bytes(at, first ? style.open : style.next);
    *at++ = '"';
    at = put_bytes(at, key);
    *at++ = '"';
    return put_bytes(at, style.colon);
}

char* put_string(char* at, std::string_view text, bool* valid = nullptr) {
    *at++ = '"';
    at = write_string(at, text, valid);
    *at++ = '"';
    return at;
}

char* write_styled(char* at, const record_out& record, const json_style& style) {
    const record_view& view = record.entry->view;
    at = put_key(at, style, true, "module");
    at = put_string(at, record.module);
    at = put_key(at, style, false, "file");
    at = put_string(at, record.file);
    at = put_key(at, style, false, "offset");
    at = std::to_chars(at, at + 20, record.entry->offset).ptr;
    if (!record.cursor.empty()) {
        at = put_key(at, style, false, "cursor");
        at = put_string(at, record.cursor);  // letters, digits and ";=%._-" only
    }
    at = put_key(at, style, false, "time");
    if (view.has_header) {
        *at++ = '"';
        at = put_bytes(at, view.time);  // a parsed header's time: digits and separators
        *at++ = '"';
        at = put_key(at, style, false, "version");
        at = put_string(at, view.version);
    } else {
        at = put_bytes(at, "null");
        at = put_key(at, style, false, "version");
        at = put_bytes(at, "null");
    }
    at = put_key(at, style, false, "text");
    bool valid;
    at = put_string(at, view.text, &valid);
    if (!valid) {
        at = put_key(at, style, false, "text_base64");
        *at++ = '"';
        at = write_base64(at, view.text);
        *at++ = '"';
    }
    if (view.cut) {
        at = put_key(at, style, false, "cut");
        at = put_bytes(at, "true");
    }
    return put_bytes(at, style.close);
}

}  // namespace

char* write_json(char* at, const record_out& record) { return write_styled(at, record, LINE); }

char* write_json_pretty(char* at, const record_out& record) {
    return write_styled(at, record, PRETTY);
}

}  // namespace plog
