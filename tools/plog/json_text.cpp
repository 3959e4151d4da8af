#include "json_text.h"

#include "byte_scan.h"

namespace plog {
namespace {

// Bytes written as they are: printable ASCII but '"' and '\\' (DEL too).
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The bytes of `block` that are not plain.
block_mask special_bytes(byte_block block) {
    return (block < 0x20) | (block >= 0x80) | (block == '"') | (block == '\\');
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

}  // namespace

char* write_json_text(char* at, std::string_view text) {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    const unsigned char* plain = begin;  // start of the bytes not yet written
    const unsigned char* p = begin;
    while ((p = skip_plain(begin, p, end, special_bytes, is_plain)) < end) {
        unsigned char c = *p;
        if (c >= 0x80) {
            size_t length = utf8_sequence_length(p, end);
            if (length == 0) return nullptr;
            p += length;
        } else {
            at = copy_bytes(at, plain, p);
            at = write_escape(at, c);
            plain = ++p;
        }
    }
    return copy_bytes(at, plain, end);
}

}  // namespace plog
