// Sixteen bytes tested per step (GCC and Clang vector types, which become
// SSE2 or NEON code), so that the escapers skip the long plain runs of a
// text without a branch per byte. A test says only whether some byte of the
// block matches, not which one: the caller then looks at the bytes singly.
#pragma once

#include <stdint.h>
#include <string.h>

namespace plog {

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
    uint64_t halves[2];
    memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace plog
