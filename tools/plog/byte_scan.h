// Word-at-a-time byte tests (eight bytes per step, in plain integer
// arithmetic), so that the escapers skip the long plain runs of a text
// without a branch per byte. Each test says only whether some byte of the
// word matches, not which one: the caller then looks at the bytes singly.
#pragma once

#include <stdint.h>
#include <string.h>

namespace plog {

constexpr uint64_t EACH_BYTE = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

inline uint64_t load_word(const unsigned char* p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Nonzero when some byte is below `limit` (at most 0x80).
inline uint64_t any_byte_below(uint64_t word, unsigned char limit) {
    return (word - EACH_BYTE * limit) & ~word & HIGH_BITS;
}

// Nonzero when some byte equals `c`.
inline uint64_t any_byte_is(uint64_t word, unsigned char c) {
    return any_byte_below(word ^ (EACH_BYTE * c), 1);
}

// Nonzero when some byte is 0x80 or above (not ASCII).
inline uint64_t any_byte_high(uint64_t word) { return word & HIGH_BITS; }

}  // namespace plog
