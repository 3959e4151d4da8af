/*
 * Turns setting text into 64-bit numbers without overflow, whatever its length; read_megabytes
 * builds on read_decimal and adds the range check.
 */
#include "settings/settings_value.h"

#include <limits>

namespace korvane {

int64_t read_decimal(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';

    // Accumulate as a negative number: its range holds the most negative
    // value too.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        int digit = *s - '0';
        // Tests before multiplying, which could overflow. At -922337203685477580 a further 8 still
        // fits exactly, while 9 saturates.
        if (value < (lowest + digit) / 10) {
            value = lowest;
            while (*s >= '0' && *s <= '9') ++s;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so negating it would overflow.
    return value == lowest ? std::numeric_limits<int64_t>::max() : -value;
}

bool read_megabytes(const char* text, uint64_t* bytes) {
    int64_t mb = read_decimal(text);
    // Text too large for 64 bits saturates and is refused here too.
    if (mb < 1 || static_cast<uint64_t>(mb) >= (1ull << 44)) return false;
    *bytes = static_cast<uint64_t>(mb) << 20;
    return true;
}

}  // namespace korvane
