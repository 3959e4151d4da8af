// JSON lines (and the pretty form), written directly. Texts and names that
// are not valid UTF-8 are written with each invalid run replaced by U+FFFD
// (nlohmann-json's rule, so they read as in the export manifest), plus the
// exact bytes in base64 (libcrypto's encoder, opened the first time such a
// text comes) under "<key>_base64".
#include <string.h>

#include <charconv>

#include "reader/byte_scan.h"
#include "parts/crypto_calls.h"
#include "output/json_text.h"
#include "output/record_output.h"
#include "reader/time_zone.h"

namespace plog {
namespace {

// Writes `text` inside a JSON string's quotes (the caller writes them,
// with the keys around); `valid` tells whether it was valid UTF-8.
char* write_string(char* at, std::string_view text, bool* valid = nullptr) {
    char* end = write_json_text(at, text);
    if (valid) *valid = end != nullptr;
    if (end) return end;
    // A replaced byte takes three bytes, within JSON_ESCAPED_MAX.
    return write_json_text_replacing(at, text);
}

// The punctuation of one of the two JSON forms.
struct json_style {
    std::string_view open;   // before the first key
    std::string_view next;   // between a value and the next key
    std::string_view colon;  // between a key and its value
    std::string_view close;
};

// As types, so that every piece's size is known where it is copied.
struct LINE {
    static constexpr json_style style = {"{", ",", ":", "}\n"};
};
struct PRETTY {
    static constexpr json_style style = {"{\n  ", ",\n  ", ": ", "\n}\n"};
};

template <typename Style>
char* put_key(char* at, bool first, std::string_view key) {
    at = put_bytes(at, first ? Style::style.open : Style::style.next);
    *at++ = '"';
    at = put_bytes(at, key);
    *at++ = '"';
    return put_bytes(at, Style::style.colon);
}

// `"key":"text"`, and `,"key_base64":"..."` when the text is not UTF-8.
template <typename Style>
char* write_named_string(char* at, bool first, std::string_view key,
                         std::string_view text) {
    at = put_key<Style>(at, first, key);
    *at++ = '"';
    bool valid;
    at = write_string(at, text, &valid);
    *at++ = '"';
    if (!valid) {
        at = put_bytes(at, Style::style.next);
        *at++ = '"';
        at = put_bytes(at, key);
        at = put_bytes(at, "_base64\"");
        at = put_bytes(at, Style::style.colon);
        *at++ = '"';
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
    return JSON_FIXED_MAX + record.cursor.size() + string_bound(record.module) +
           string_bound(record.file) + JSON_ESCAPED_MAX * view.version.size() +
           JSON_ESCAPED_MAX * record.entry->build.size();
}

// The JSON of a module and file name pair, kept for the records that
// follow: a store's few files come back record after record. A slot is
// chosen by the names' sizes and last bytes and used only when both names
// are equal byte for byte.
struct names_slot {
    std::string module, file;
    std::string json;  // `{"module":...,"file":...` up to the next key
};

template <typename Style>
struct names_cache {
    static constexpr size_t SLOTS = 64;
    names_slot slots[SLOTS];
};

size_t names_slot_of(std::string_view module, std::string_view file) {
    size_t key = module.size() * 131 + file.size();
    if (!file.empty()) key = key * 31 + static_cast<unsigned char>(file.back());
    if (file.size() > 1) key = key * 31 + static_cast<unsigned char>(file[file.size() - 2]);
    if (file.size() > 5) key = key * 31 + static_cast<unsigned char>(file[file.size() - 6]);
    if (!module.empty()) key = key * 31 + static_cast<unsigned char>(module.back());
    return key;
}

template <typename Style>
char* write_names(char* at, const record_out& record) {
    static thread_local names_cache<Style> cache;
    names_slot& slot = cache.slots[names_slot_of(record.module, record.file) % names_cache<Style>::SLOTS];
    if (slot.json.empty() || slot.module != record.module || slot.file != record.file) {
        // json_head_bound() made room for the names written afresh.
        char* start = at;
        at = write_named_string<Style>(at, true, "module", record.module);
        at = write_named_string<Style>(at, false, "file", record.file);
        slot.module.assign(record.module);
        slot.file.assign(record.file);
        slot.json.assign(start, static_cast<size_t>(at - start));
        return at;
    }
    return put_bytes(at, slot.json);
}

template <typename Style>
char* write_json_head(char* at, const record_out& record) {
    const record_entry& entry = *record.entry;
    const record_view& view = entry.view;
    at = write_names<Style>(at, record);
    at = put_key<Style>(at, false, "offset");
    at = std::to_chars(at, at + 20, entry.offset).ptr;
    if (!record.cursor.empty()) {
        at = put_key<Style>(at, false, "cursor");
        *at++ = '"';
        at = put_bytes(at, record.cursor);  // letters, digits and ";=%._-" only
        *at++ = '"';
    }
    at = put_key<Style>(at, false, "time");
    *at++ = '"';
    if (record.frame && record.frame->utc) {
        at += format_local_seconds(shown_time(record), at);
    } else if (view.has_header) {
        at = put_bytes(at, view.time);  // a parsed header's time: digits and separators
    } else {
        at += format_local_seconds(entry.time, at);
    }
    *at++ = '"';
    at = put_key<Style>(at, false, "time_source");
    *at++ = '"';
    at = put_bytes(at, time_source_name(entry.source));
    *at++ = '"';
    at = put_key<Style>(at, false, "version");
    if (view.has_header) {
        *at++ = '"';
        at = write_string(at, view.version);
        *at++ = '"';
    } else {
        at = put_bytes(at, "null");
    }
    // The version in force: its header's, or the one before it in its file.
    at = put_key<Style>(at, false, "build");
    if (entry.has_build) {
        *at++ = '"';
        at = write_string(at, entry.build);
        *at++ = '"';
    } else {
        at = put_bytes(at, "null");
    }
    at = put_key<Style>(at, false, "text");
    *at++ = '"';
    return at;
}

// The keys that place the record in absolute time and on a device, each
// null when it is not known.
size_t frame_bound(const record_out& record) {
    if (!record.frame) return 128;
    return 128 + LOCAL_TIME_TEXT_MAX + string_bound(record.frame->zone) +
           string_bound(record.frame->device);
}

template <typename Style>
char* write_json_frame(char* at, const record_out& record) {
    const time_frame* frame = record.frame;
    bool known = frame && frame->zone_known;
    int32_t offset = 0;
    int64_t instant = known ? instant_of(record.entry->time, &offset) : 0;
    at = put_key<Style>(at, false, "instant");
    if (known) {
        *at++ = '"';
        at = write_iso_instant(at, instant, offset, frame->utc);
        *at++ = '"';
    } else {
        at = put_bytes(at, "null");
    }
    at = put_key<Style>(at, false, "instant_us");
    if (known) {
        at = std::to_chars(at, at + 24, instant * 1000000).ptr;
    } else {
        at = put_bytes(at, "null");
    }
    if (known) {
        at = write_named_string<Style>(at, false, "time_zone", frame->utc ? "UTC" : frame->zone);
    } else {
        at = put_key<Style>(at, false, "time_zone");
        at = put_bytes(at, "null");
    }
    if (frame && !frame->device.empty()) {
        at = write_named_string<Style>(at, false, "device", frame->device);
    } else {
        at = put_key<Style>(at, false, "device");
        at = put_bytes(at, "null");
    }
    return at;
}

template <typename Style>
char* write_json_tail(char* at, const record_out& record) {
    if (record.entry->view.cut) {
        at = put_key<Style>(at, false, "cut");
        at = put_bytes(at, "true");
    }
    at = write_json_frame<Style>(at, record);
    return put_bytes(at, Style::style.close);
}

// After the text's closing quote: its base64 when it is not UTF-8.
template <typename Style>
char* write_text_base64_key(char* at) {
    at = put_key<Style>(at, false, "text_base64");
    *at++ = '"';
    return at;
}

}  // namespace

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

bool json_supported() { return true; }

size_t json_bound(const record_out& record) {
    return json_head_bound(record) + string_bound(record.entry->view.text) + 64 +
           frame_bound(record);
}

namespace {

template <typename Style>
char* write_json_styled(char* at, const record_out& record) {
    std::string_view text = record.entry->view.text;
    at = write_json_head<Style>(at, record);
    bool valid;
    at = write_string(at, text, &valid);
    *at++ = '"';
    if (!valid) {
        at = write_text_base64_key<Style>(at);
        at = write_base64(at, text);
        *at++ = '"';
    }
    return write_json_tail<Style>(at, record);
}

// Whether --output-fields keeps `key`: named, or the base64 of one named.
bool keeps_field(std::string_view key, const std::vector<std::string>& fields) {
    constexpr std::string_view BASE64 = "_base64";
    if (key.size() > BASE64.size() && key.substr(key.size() - BASE64.size()) == BASE64) {
        key.remove_suffix(BASE64.size());
    }
    for (const std::string& field : fields) {
        if (key == field) return true;
    }
    return false;
}

// The keys of `object` (one written above: flat, no quote in its
// punctuation) that --output-fields keeps, in their order.
template <typename Style>
char* write_kept_fields(char* at, std::string_view object, const std::vector<std::string>& fields) {
    bool first = true;
    for (size_t key = object.find('"'); key != std::string_view::npos && key < object.size();) {
        size_t key_end = object.find('"', key + 1);
        size_t value = key_end + 1 + Style::style.colon.size();
        size_t end = value;
        if (object[value] == '"') {
            for (end = value + 1; object[end] != '"'; end += object[end] == '\\' ? 2 : 1) {
            }
            ++end;
        } else {
            end = object.find_first_of(",\n}", value);
        }
        std::string_view name = object.substr(key + 1, key_end - key - 1);
        if (keeps_field(name, fields)) {
            at = put_key<Style>(at, first, name);
            at = put_bytes(at, object.substr(value, end - value));
            first = false;
        }
        key = object.find('"', end);
    }
    if (first) return put_bytes(at, "{}\n");
    return put_bytes(at, Style::style.close);
}

template <typename Style>
void write_styled_record(output& out, const record_out& record) {
    std::string_view text = record.entry->view.text;
    if (record.fields) {
        std::string object(json_bound(record), '\0');
        char* end = write_json_styled<Style>(&object[0], record);
        std::string_view whole(object.data(), static_cast<size_t>(end - object.data()));
        out.commit(write_kept_fields<Style>(out.room(whole.size() + 8), whole, *record.fields));
        return;
    }
    if (text.size() < LARGE_TEXT) {
        out.commit(write_json_styled<Style>(out.room(json_bound(record)), record));
        return;
    }
    out.commit(write_json_head<Style>(out.room(json_head_bound(record)), record));
    bool valid = is_valid_utf8(text);
    if (valid) {
        if (!write_in_pieces(out, text, JSON_ESCAPED_MAX, write_json_text)) return;
    } else {
        // Replacement needs the serializer's view of the whole text.
        out.commit(write_string(out.room(JSON_ESCAPED_MAX * text.size()), text));
        if (!out.maybe_flush()) return;
    }
    out.commit(put_bytes(out.room(1), "\""));
    if (!valid) {
        out.commit(write_text_base64_key<Style>(out.room(32)));
        for (size_t from = 0; from < text.size(); from += TEXT_PIECE) {
            std::string_view piece = text.substr(from, TEXT_PIECE);
            out.commit(write_base64(out.room(base64_bound(piece.size())), piece));
            if (!out.maybe_flush()) return;
        }
        out.commit(put_bytes(out.room(1), "\""));
    }
    out.commit(write_json_tail<Style>(out.room(32 + frame_bound(record)), record));
}

}  // namespace

char* write_json(char* at, const record_out& record) { return write_json_styled<LINE>(at, record); }

char* write_json_pretty(char* at, const record_out& record) {
    return write_json_styled<PRETTY>(at, record);
}

void write_json_record(output& out, const record_out& record) {
    write_styled_record<LINE>(out, record);
}

void write_json_pretty_record(output& out, const record_out& record) {
    write_styled_record<PRETTY>(out, record);
}

}  // namespace plog
