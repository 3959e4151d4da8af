// The small chart plog stats draws per module: one column per stretch of
// time, its height the bytes of that stretch against the module's peak.
// Plain characters (" .:-=+*#") where NO_COLOR is set or the output is no
// terminal, else the eight block elements (U+2581 to U+2588).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "reader/stats_rules.h"

namespace plog {

enum class chart_style { plain, blocks };

// The style the environment asks for: plain unless `terminal` and
// NO_COLOR is unset or empty (no-color.org).
chart_style chart_style_for(bool terminal, const char* no_color);

inline constexpr size_t CHART_COLUMNS_MAX = 60;

// The values of `buckets` (sparse, width `width`) from `from` to `to`
// (bucket starts, inclusive), dense, in at most `columns` columns: each
// column adds up as many consecutive buckets as it takes to fit.
std::vector<uint64_t> chart_columns(const std::vector<bucket_count>& buckets, int64_t width,
                                    local_seconds from, local_seconds to, size_t columns);

// One line: a character per column, an empty column a space, any value
// above zero at least the lowest mark, the largest the highest.
std::string draw_sparkline(const std::vector<uint64_t>& columns, chart_style style);

}  // namespace plog
