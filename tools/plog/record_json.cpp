// JSON lines through nlohmann-json (exceptions off: its serializer is used
// only in ways that cannot throw). Texts that are not valid UTF-8 are
// written with each invalid byte replaced by U+FFFD, plus the exact bytes
// in base64 (libcrypto's encoder) under "text_base64".
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <array>

#include "record_output.h"

namespace plog {
namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// the same rule the serializer applies.
bool is_valid_utf8(std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (end - p <= more) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= more; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf) return false;
        }
        p += more + 1;
    }
    return true;
}

// Printable ASCII other than '"' and '\\': the serializer writes such text
// as it is, so it is appended without it (most log text is of this kind).
bool is_plain(std::string_view text) {
    static const auto special = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x7f || c == '"' || c == '\\';
        return table;
    }();
    for (unsigned char c : text) {
        if (special[c]) return false;
    }
    return true;
}

// Appends `text` as a JSON string; true when it was plain.
bool append_string(std::string& out, std::string_view text) {
    if (is_plain(text)) {
        out += '"';
        out += text;
        out += '"';
        return true;
    }
    // One value reused for every string: its buffer is kept between calls.
    static nlohmann::json value = std::string();
    value.get_ref<std::string&>().assign(text.data(), text.size());
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return false;
}

void append_base64(std::string& out, std::string_view bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out += '"';
    out.append(encoded.data(), n > 0 ? static_cast<size_t>(n) : 0);
    out += '"';
}

}  // namespace

bool json_supported() { return true; }

void append_json(std::string& out, const record_out& record) {
    const record_view& view = record.entry->view;
    out += "{\"module\":";
    append_string(out, record.module);
    out += ",\"file\":";
    append_string(out, record.file);
    out += ",\"offset\":";
    out += std::to_string(record.entry->offset);
    out += ",\"time\":";
    if (view.has_header) {
        append_string(out, view.time);
        out += ",\"version\":";
        append_string(out, view.version);
    } else {
        out += "null,\"version\":null";
    }
    out += ",\"text\":";
    if (!append_string(out, view.text) && !is_valid_utf8(view.text)) {
        out += ",\"text_base64\":";
        append_base64(out, view.text);
    }
    if (view.cut) out += ",\"cut\":true";
    out += "}\n";
}

}  // namespace plog
