// The text helpers of plog's writers, in one place: the scan that skips
// the plain bytes of a text, the UTF-8 lead-byte table and sequence test,
// and the hex digits.
//
// The scan tests sixteen bytes per step (GCC and Clang vector types, which
// become SSE2 or NEON code), so that the escapers skip the long plain runs
// of a text without a branch per byte. A test says only whether some byte
// of the block matches, not which one: the caller then looks at the bytes
// singly.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string_view>

namespace plog {

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

using byte_block = unsigned char __attribute__((vector_size(16)));
using block_mask = signed char __attribute__((vector_size(16)));  // 0 or -1 per byte

constexpr size_t BLOCK_SIZE = sizeof(byte_block);

inline byte_block load_block(const unsigned char* p) {
    byte_block block;
    memcpy(&block, p, sizeof block);
    return block;
}

// Whether some byte of the mask is set.
inline bool any_set(block_mask mask) {
#if defined(__SSE2__)
    // One instruction gathers the sixteen tests' top bits.
    using char_block = char __attribute__((vector_size(16)));
    return __builtin_ia32_pmovmskb128(reinterpret_cast<char_block&>(mask)) != 0;
#endif
    uint64_t halves[2];
    memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The first byte at or after `p` that is not plain, or `end`. `Special`
// marks the bytes of a block that are not plain, `is_plain` tests one
// byte; both say the same. `begin` (the text's start) lets the last step
// test the text's last sixteen bytes as one block, overlapping bytes
// already passed.
template <typename Special, typename Plain>
const unsigned char* skip_plain(const unsigned char* begin, const unsigned char* p,
                                const unsigned char* end, Special special, Plain is_plain) {
    // Two blocks a step: one test of the masks for both.
    while (static_cast<size_t>(end - p) >= 2 * BLOCK_SIZE &&
           !any_set(special(load_block(p)) | special(load_block(p + BLOCK_SIZE)))) {
        p += 2 * BLOCK_SIZE;
    }
    while (static_cast<size_t>(end - p) >= BLOCK_SIZE && !any_set(special(load_block(p)))) {
        p += BLOCK_SIZE;
    }
    if (static_cast<size_t>(end - p) < BLOCK_SIZE && p < end &&
        static_cast<size_t>(end - begin) >= BLOCK_SIZE &&
        !any_set(special(load_block(end - BLOCK_SIZE)))) {
        return end;
    }
    while (p < end && is_plain(*p)) ++p;
    return p;
}

// What a UTF-8 lead byte lets follow it: `more` continuation bytes, the
// first of them from `low` to `high` (which rules out overlong forms,
// surrogates and anything past U+10FFFF), the others 0x80 to 0xbf. A byte
// that leads no sequence (ASCII, a continuation byte, 0xc0, 0xc1, 0xf5 up)
// has `more` 0.
struct utf8_lead {
    unsigned more;
    unsigned low;
    unsigned high;
};

inline utf8_lead utf8_lead_of(unsigned char c) {
    if (c >= 0xc2 && c <= 0xdf) return {1, 0x80, 0xbf};
    if (c >= 0xe0 && c <= 0xef) return {2, c == 0xe0 ? 0xa0u : 0x80u, c == 0xed ? 0x9fu : 0xbfu};
    if (c >= 0xf0 && c <= 0xf4) return {3, c == 0xf0 ? 0x90u : 0x80u, c == 0xf4 ? 0x8fu : 0xbfu};
    return {0, 0x80, 0xbf};
}

// Length of the valid UTF-8 sequence at `p`, or 0 when the bytes there are
// not one (strict: no overlong forms, no surrogates, nothing past
// U+10FFFF).
inline size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    unsigned char c = *p;
    if (c < 0x80) return 1;
    utf8_lead lead = utf8_lead_of(c);
    if (lead.more == 0) return 0;
    if (static_cast<size_t>(end - p) <= lead.more) return 0;
    if (p[1] < lead.low || p[1] > lead.high) return 0;
    for (size_t i = 2; i <= lead.more; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    }
    return lead.more + 1;
}

inline size_t utf8_sequence_length(std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    return text.empty() ? 0 : utf8_sequence_length(p, p + text.size());
}

// Whether `sequence` (a valid one) is a C1 control character, U+0080 to
// U+009F.
inline bool is_c1_sequence(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xc2 &&
           static_cast<unsigned char>(sequence[1]) <= 0x9f;
}

// Whether `text` is valid UTF-8 as a whole.
inline bool is_valid_utf8(std::string_view text) {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    auto special = [](byte_block block) -> block_mask { return block >= 0x80; };
    auto plain = [](unsigned char c) { return c < 0x80; };
    for (const unsigned char* p = begin; (p = skip_plain(begin, p, end, special, plain)) < end;) {
        size_t length = utf8_sequence_length(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

// The end of a piece of `text` that starts at `from` and holds at most
// `size` bytes (at least one), moved back so that it does not split a
// UTF-8 sequence.
inline size_t utf8_piece_end(std::string_view text, size_t from, size_t size) {
    if (text.size() - from <= size) return text.size();
    size_t end = from + size;
    for (int back = 0; back < 3 && end - 1 > from &&
                       (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80;
         ++back) {
        --end;
    }
    return end;
}

}  // namespace plog
