/*
 * Turns the sparse per-bucket byte counts of a module into one line of text. chart_columns spreads
 * the buckets over a bounded row of sums, and draw_sparkline scales that row against its own peak,
 * in the marks chart_style_for picked.
 */
#include "output/stats_chart.h"

#include <algorithm>

namespace plog {

namespace {

constexpr char PLAIN_LEVELS[] = " .:-=+*#";  // 0, then seven heights
const char* const BLOCK_LEVELS[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                    "\u2585", "\u2586", "\u2587", "\u2588"};

}  // namespace

chart_style chart_style_for(bool terminal, const char* no_color) {
    if (!terminal || (no_color && no_color[0] != '\0')) return chart_style::plain;
    return chart_style::blocks;
}

std::vector<uint64_t> chart_columns(const std::vector<bucket_count>& buckets, int64_t width,
                                    local_seconds from, local_seconds to, size_t columns) {
    std::vector<uint64_t> out;
    if (to < from || columns == 0 || width <= 0) return out;
    // Both ends count, hence the + 1. With width 10, from 0 to 90 is 10 buckets; at most 4 columns
    // makes 3 buckets a column and 4 columns, the last holding one bucket. A bucket starting at 70
    // is number 7 and lands in column 2.
    uint64_t count = static_cast<uint64_t>((to - from) / width) + 1;
    uint64_t per_column = (count + columns - 1) / columns;
    out.assign(static_cast<size_t>((count + per_column - 1) / per_column), 0);
    for (const bucket_count& b : buckets) {
        if (b.start < from || b.start > to) continue;
        uint64_t index = static_cast<uint64_t>((b.start - from) / width) / per_column;
        out[static_cast<size_t>(index)] += b.bytes;
    }
    return out;
}

std::string draw_sparkline(const std::vector<uint64_t>& columns, chart_style style) {
    uint64_t peak = 0;
    for (uint64_t v : columns) peak = std::max(peak, v);
    std::string line;
    for (uint64_t v : columns) {
        // A module with no record in the selection: a blank chart.
        if (peak == 0) {
            line += ' ';
            continue;
        }
        if (style == chart_style::plain) {
            // Seven marks above the blank, rounded up: the peak is the highest.
            size_t level = static_cast<size_t>((v * 7 + peak - 1) / peak);
            line += PLAIN_LEVELS[std::min<size_t>(level, 7)];
        } else {
            // Rounding up keeps small values visible: against a peak of 100, 1 gives index 0, 50
            // gives 3 and 100 gives 7. Zero is set apart because index 0 is already a visible
            // block.
            size_t level = v == 0 ? 0 : static_cast<size_t>((v * 8 + peak - 1) / peak) - 1;
            line += v == 0 ? " " : BLOCK_LEVELS[std::min<size_t>(level, 7)];
        }
    }
    return line;
}

}  // namespace plog
