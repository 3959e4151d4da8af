// JSON lines, written directly for valid UTF-8 and through nlohmann-json
// otherwise (exceptions off: its serializer is used only in ways that
// cannot throw). Texts that are not valid UTF-8 are written with each
// invalid byte replaced by U+FFFD, plus the exact bytes in base64
// (libcrypto's encoder) under "text_base64".
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <charconv>

#include "json_text.h"
#include "record_output.h"

namespace plog {
namespace {

// Appends `text` inside a JSON string's quotes (the caller writes them,
// with the keys around); false when it is not valid UTF-8.
bool append_string(std::string& out, std::string_view text) {
    if (append_json_text(out, text)) return true;
    // The serializer's replacement rule for invalid bytes, kept exactly.
    // One value reused for every string: its buffer is kept between calls.
    static nlohmann::json value = std::string();
    value.get_ref<std::string&>().assign(text.data(), text.size());
    std::string quoted = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.append(quoted, 1, quoted.size() - 2);
    return false;
}

void append_base64(std::string& out, std::string_view bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.append(encoded.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

bool json_supported() { return true; }

void append_json(std::string& out, const record_out& record) {
    const record_view& view = record.entry->view;
    out += "{\"module\":\"";
    append_string(out, record.module);
    out += "\",\"file\":\"";
    append_string(out, record.file);
    out += "\",\"offset\":";
    char offset[24];
    out.append(offset, std::to_chars(offset, offset + sizeof offset, record.entry->offset).ptr);
    if (view.has_header) {
        out += ",\"time\":\"";
        append_string(out, view.time);
        out += "\",\"version\":\"";
        append_string(out, view.version);
        out += "\",\"text\":\"";
    } else {
        out += ",\"time\":null,\"version\":null,\"text\":\"";
    }
    if (append_string(out, view.text)) {
        out += '"';
    } else {
        out += "\",\"text_base64\":\"";
        append_base64(out, view.text);
        out += '"';
    }
    if (view.cut) out += ",\"cut\":true";
    out += "}\n";
}

}  // namespace plog
