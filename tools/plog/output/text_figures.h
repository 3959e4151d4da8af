// Figures as the human views print them.
#pragma once

#include <stdint.h>

#include <string>

namespace plog {

// "512 B", "1.5 KiB", "25.0 MiB".
std::string human_size(uint64_t bytes);

// "[#####...............]  25%": `used` against `limit`, full at the limit.
inline constexpr int USAGE_BAR_WIDTH = 20;
std::string usage_bar(uint64_t used, uint64_t limit);

// "45 s", "12 min", "3 h 20 min", "2 d 4 h": the two largest units.
std::string human_duration(double seconds);

}  // namespace plog
