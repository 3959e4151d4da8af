#include "output/json_text.h"

#include "reader/byte_scan.h"

namespace plog {
namespace {

// Length of the longest start of a sequence at `p` that could still grow
// into valid UTF-8 (at least 1): the bytes one U+FFFD stands for.
size_t utf8_invalid_length(const unsigned char* p, const unsigned char* end) {
    utf8_lead lead = utf8_lead_of(*p);
    if (lead.more == 0) return 1;
    size_t length = 1;
    while (length <= lead.more && p + length < end) {
        unsigned char next = p[length];
        bool fits = length == 1 ? next >= lead.low && next <= lead.high : next >= 0x80 && next <= 0xbf;
        if (!fits) break;
        ++length;
    }
    return length;
}

// Bytes written as they are: printable ASCII but '"' and '\\' (DEL too).
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The bytes of `block` that are not plain.
block_mask special_bytes(byte_block block) {
    // Read as signed, the bytes from 0x80 on are below 0x20 too: one
    // comparison for both.
    return (reinterpret_cast<block_mask&>(block) < 0x20) | (block == '"') | (block == '\\');
}

char* write_escape(char* at, unsigned char c) {
    *at++ = '\\';
    switch (c) {
        case '"': *at++ = '"'; break;
        case '\\': *at++ = '\\'; break;
        case '\b': *at++ = 'b'; break;
        case '\t': *at++ = 't'; break;
        case '\n': *at++ = 'n'; break;
        case '\f': *at++ = 'f'; break;
        case '\r': *at++ = 'r'; break;
        default:
            *at++ = 'u';
            *at++ = '0';
            *at++ = '0';
            *at++ = HEX_DIGITS[c >> 4];
            *at++ = HEX_DIGITS[c & 15];
    }
    return at;
}

// Copies the bytes [from, to) to `at`; returns the end.
char* copy_bytes(char* at, const unsigned char* from, const unsigned char* to) {
    size_t size = static_cast<size_t>(to - from);
    memcpy(at, from, size);
    return at + size;
}

// U+FFFD in UTF-8: what a byte sequence that is not UTF-8 turns into.
const unsigned char REPLACEMENT[] = {0xef, 0xbf, 0xbd};

// The shared loop: on invalid UTF-8, nullptr, or (with `replace`) U+FFFD.
char* write_text(char* at, std::string_view text, bool replace) {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    const unsigned char* plain = begin;  // start of the bytes not yet written
    const unsigned char* p = begin;
    while ((p = skip_plain(begin, p, end, special_bytes, is_plain)) < end) {
        unsigned char c = *p;
        if (c >= 0x80) {
            size_t length = utf8_sequence_length(p, end);
            if (length == 0) {
                if (!replace) return nullptr;
                at = copy_bytes(at, plain, p);
                at = copy_bytes(at, REPLACEMENT, REPLACEMENT + 3);
                p += utf8_invalid_length(p, end);
                plain = p;
                continue;
            }
            p += length;
        } else {
            at = copy_bytes(at, plain, p);
            at = write_escape(at, c);
            plain = ++p;
        }
    }
    return copy_bytes(at, plain, end);
}

}  // namespace

char* write_json_text(char* at, std::string_view text) { return write_text(at, text, false); }

char* write_json_text_replacing(char* at, std::string_view text) {
    return write_text(at, text, true);
}

std::string json_quoted(std::string_view text) {
    std::string out(JSON_ESCAPED_MAX * text.size() + 2, '\0');
    out[0] = '"';
    char* end = write_json_text_replacing(&out[1], text);
    *end++ = '"';
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

}  // namespace plog
