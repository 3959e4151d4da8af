// Reading settings texts as numbers, as atol reads them: leading white
// space, an optional sign, decimal digits; the first other character ends
// the number, and a text without digits reads as 0. Out-of-range values
// saturate at the 64-bit bounds.
#pragma once

#include <cstdint>

namespace korvane {

int64_t read_decimal(const char* text);

}  // namespace korvane
