// JSON lines, written directly for valid UTF-8 and through nlohmann-json
// otherwise (exceptions off: its serializer is used only in ways that
// cannot throw). Texts and names that are not valid UTF-8 are written with
// each invalid byte replaced by U+FFFD, plus the exact bytes in base64
// (libcrypto's encoder) under "<key>_base64".
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <charconv>

#include "byte_scan.h"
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
    // The serializer's replacement rule for invalid bytes, kept exactly: a
    // replaced byte takes three bytes, within JSON_ESCAPED_MAX.
    // One value reused for every string: its buffer is kept between calls.
    static nlohmann::json value = std::string();
    value.get_ref<std::string&>().assign(text.data(), text.size());
    std::string quoted = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return put_bytes(at, std::string_view(quoted).substr(1, quoted.size() - 2));
}

// `"key":"text"`, and `,"key_base64":"..."` when the text is not UTF-8.
char* write_named_string(char* at, std::string_view key, std::string_view text) {
    *at++ = '"';
    at = put_bytes(at, key);
    at = put_bytes(at, "\":\"");
    bool valid;
    at = write_string(at, text, &valid);
    *at++ = '"';
    if (!valid) {
        at = put_bytes(at, ",\"");
        at = put_bytes(at, key);
        at = put_bytes(at, "_base64\":\"");
        at = write_base64(at, text);
        *at++ = '"';
    }
    return at;
}

// The keys, the punctuation, the offset's digits and the time, with room
// to spare.
constexpr size_t JSON_FIXED_MAX = 256 + LOCAL_TIME_TEXT_MAX;

size_t string_bound(std::string_view text) {
    return JSON_ESCAPED_MAX * text.size() + base64_bound(text.size());
}

// Everything up to the text's opening quote.
size_t json_head_bound(const record_out& record) {
    const record_view& view = record.entry->view;
    return JSON_FIXED_MAX + string_bound(record.module) + string_bound(record.file) +
           JSON_ESCAPED_MAX * view.version.size();
}

char* write_json_head(char* at, const record_out& record) {
    const record_entry& entry = *record.entry;
    const record_view& view = entry.view;
    *at++ = '{';
    at = write_named_string(at, "module", record.module);
    *at++ = ',';
    at = write_named_string(at, "file", record.file);
    at = put_bytes(at, ",\"offset\":");
    at = std::to_chars(at, at + 20, entry.offset).ptr;
    at = put_bytes(at, ",\"time\":\"");
    if (view.has_header) {
        at = put_bytes(at, view.time);  // a parsed header's time: digits and separators
    } else {
        at += format_local_seconds(entry.time, at);
    }
    at = put_bytes(at, "\",\"time_source\":\"");
    at = put_bytes(at, time_source_name(entry.source));
    if (view.has_header) {
        at = put_bytes(at, "\",\"version\":\"");
        at = write_string(at, view.version);
        at = put_bytes(at, "\",\"text\":\"");
    } else {
        at = put_bytes(at, "\",\"version\":null,\"text\":\"");
    }
    return at;
}

char* write_json_tail(char* at, const record_out& record) {
    if (record.entry->view.cut) at = put_bytes(at, ",\"cut\":true");
    return put_bytes(at, "}\n");
}

// Texts from this size on are written in pieces.
constexpr size_t LARGE_TEXT = 1u << 20;
constexpr size_t PIECE_SIZE = 48u << 10;  // a multiple of 3, for base64 in pieces

}  // namespace

size_t base64_bound(size_t size) { return 4 * ((size + 2) / 3) + 1; }

char* write_base64(char* at, std::string_view bytes) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(at),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    return at + (n > 0 ? n : 0);
}

bool json_supported() { return true; }

size_t json_bound(const record_out& record) {
    return json_head_bound(record) + string_bound(record.entry->view.text) + 32;
}

char* write_json(char* at, const record_out& record) {
    std::string_view text = record.entry->view.text;
    at = write_json_head(at, record);
    bool valid;
    at = write_string(at, text, &valid);
    *at++ = '"';
    if (!valid) {
        at = put_bytes(at, ",\"text_base64\":\"");
        at = write_base64(at, text);
        *at++ = '"';
    }
    return write_json_tail(at, record);
}

void write_json_record(output& out, const record_out& record) {
    std::string_view text = record.entry->view.text;
    if (text.size() < LARGE_TEXT) {
        out.commit(write_json(out.room(json_bound(record)), record));
        return;
    }
    out.commit(write_json_head(out.room(json_head_bound(record)), record));
    bool valid = is_valid_utf8(text);
    if (valid) {
        for (size_t from = 0; from < text.size();) {
            size_t end = utf8_piece_end(text, from, PIECE_SIZE);
            std::string_view piece = text.substr(from, end - from);
            out.commit(write_json_text(out.room(JSON_ESCAPED_MAX * piece.size()), piece));
            if (!out.maybe_flush()) return;
            from = end;
        }
    } else {
        // Replacement needs the serializer's view of the whole text.
        out.commit(write_string(out.room(JSON_ESCAPED_MAX * text.size()), text));
        if (!out.maybe_flush()) return;
    }
    out.commit(put_bytes(out.room(1), "\""));
    if (!valid) {
        out.commit(put_bytes(out.room(32), ",\"text_base64\":\""));
        for (size_t from = 0; from < text.size(); from += PIECE_SIZE) {
            std::string_view piece = text.substr(from, PIECE_SIZE);
            out.commit(write_base64(out.room(base64_bound(piece.size())), piece));
            if (!out.maybe_flush()) return;
        }
        out.commit(put_bytes(out.room(1), "\""));
    }
    out.commit(write_json_tail(out.room(32), record));
}

}  // namespace plog
