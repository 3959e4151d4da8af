// Reading settings texts as numbers, as atol reads them: leading white
// space, an optional sign, decimal digits; the first other character ends
// the number, and a text without digits reads as 0. Out-of-range values
// saturate at the 64-bit bounds.
#pragma once

#include <cstdint>

namespace korvane {

int64_t read_decimal(const char* text);

// A size setting in whole megabytes as a byte count: false for a value
// below 1, or one whose byte count would not fit 64 bits (2^44 MB or
// more), which is then not applied.
bool read_megabytes(const char* text, uint64_t* bytes);

}  // namespace korvane
