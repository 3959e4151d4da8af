/*
 * Formats sizes, shares and durations as short text for people, each function standing alone and
 * rounding for display, so the results are not meant for further arithmetic.
 */
#include "output/text_figures.h"

#include <stdio.h>

#include <algorithm>

namespace plog {

std::string human_size(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TiB, the last unit, so larger sizes just show a larger number; 1536 becomes 1.5
    // KiB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

std::string usage_bar(uint64_t used, uint64_t limit) {
    double share = limit ? static_cast<double>(used) / static_cast<double>(limit) : 0;
    // Only the bar is capped: 150 of 100 draws 20 marks but prints 150%. A zero limit counts as
    // 0%.
    int filled = static_cast<int>(std::min(1.0, share) * USAGE_BAR_WIDTH + 0.5);
    char text[64];
    snprintf(text, sizeof text, "[%s%s] %3.0f%%", std::string(filled, '#').c_str(),
             std::string(USAGE_BAR_WIDTH - filled, '.').c_str(), share * 100);
    return text;
}

std::string human_duration(double seconds) {
    // Rounding comes before the unit is chosen, so 3599.6 prints as "1 h 0 min"; negative values
    // and NaN become 0.
    unsigned long long s = seconds > 0 ? static_cast<unsigned long long>(seconds + 0.5) : 0;
    char text[48];
    if (s < 60) {
        snprintf(text, sizeof text, "%llu s", s);
    } else if (s < 3600) {
        snprintf(text, sizeof text, "%llu min", s / 60);
    } else if (s < 86400) {
        snprintf(text, sizeof text, "%llu h %llu min", s / 3600, s % 3600 / 60);
    } else {
        snprintf(text, sizeof text, "%llu d %llu h", s / 86400, s % 86400 / 3600);
    }
    return text;
}

}  // namespace plog
