// plog stats: which module fills the store, since when, and what the
// quota passes will delete next. Reads only.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "reader/reading_options.h"
#include "output/stats_chart.h"
#include "commands/stats_json.h"
#include "commands/store_stats.h"
#include "output/text_figures.h"

namespace plog {
namespace {

// The width of three keeps the column aligned: 0.256 gives " 26%" and 1 gives "100%". A share
// above zero but under half a percent prints as "  0%".
std::string percent(double share) {
    char text[16];
    snprintf(text, sizeof text, "%3.0f%%", share * 100);
    return text;
}

// Slow rates keep two decimals so that they don't round away to nothing: 0.25 gives "0.25 B/s".
// From 10 on the rate is rounded to whole bytes and scaled by human_size, so 12.6 goes in as 13.
// Zero or less reads "idle".
std::string rate_text(double rate) {
    char text[32];
    if (rate <= 0) return "idle";
    if (rate < 10) {
        snprintf(text, sizeof text, "%.2f B/s", rate);
        return text;
    }
    return human_size(static_cast<uint64_t>(rate + 0.5)) + "/s";
}

// The time a deletion comes, `in` seconds after the forecast's start.
std::string deletion_time(const store_stats& stats, double in) {
    // The cast cuts off the fraction, so the added half rounds to the nearest second: 89.6 becomes
    // 90. The JSON form rounds in the same way, and both must change together to name the same
    // second.
    return zoned_time_text(stats, stats.shown_clock + static_cast<local_seconds>(in + 0.5), true);
}

// Says in which zone the times below are to be read. UTC is tested first, so it wins over a known
// zone name.
void print_head(const store_stats& stats) {
    printf("%s %s\n", stats.bundle ? "bundle      " : "log root    ", stats.root.c_str());
    print_limits_line(stats.limits, stats.limits_origin);
    if (stats.utc) {
        printf("times        UTC\n");
    } else if (stats.zone_known) {
        printf("times        %s\n", stats.zone.c_str());
    } else {
        printf("times        the device's wall clock, in a zone not known here (--timezone names it)\n");
    }
}

// The records line, each selected module's figures and chart, and the
// records set apart from the chart.
void print_records(const store_stats& stats, chart_style style, int w) {
    // Totals of the selected modules alone. The share column divides by them, so shares are parts
    // of the selection, not of the whole store.
    uint64_t records = 0, bytes = 0;
    bool any = false;
    local_seconds first = 0, last = 0;
    for (const module_stats& m : stats.modules) {
        if (!m.selected) continue;
        records += m.series.records();
        bytes += m.series.bytes();
        if (m.series.empty()) continue;
        // The first module with records sets both ends outright. Without the `any` test the
        // starting 0 would win the min and pull the span back to the start of the clock.
        first = any ? std::min(first, m.series.first()) : m.series.first();
        last = any ? std::max(last, m.series.last()) : m.series.last();
        any = true;
    }
    // Without records there is no span to chart, so the table is left out; print_text still goes
    // on to the quota part.
    if (!any) {
        printf("records      none selected\n");
        return;
    }
    const std::string bucket = bucket_width_text(stats.bucket);
    printf("records      %llu (%s) from %s to %s, in buckets of %s%s\n",
           static_cast<unsigned long long>(records), human_size(bytes).c_str(),
           zoned_time_text(stats, first).c_str(), zoned_time_text(stats, last).c_str(), bucket.c_str(),
           stats.bucket_chosen ? " (chosen by the span)" : "");
    // The module rows and the axis line below repeat these widths (w, 8, 10, 5, 32). A change to
    // one of the three formats must be made in the others too.
    printf("\n%-*s  %8s  %10s  %5s  %-32s  bytes over time\n", w, "module", "records", "bytes", "share",
           ("peak " + bucket).c_str());
    std::vector<std::string> apart;
    for (const module_stats& m : stats.modules) {
        if (!m.selected) continue;
        std::vector<bucket_count> buckets = m.series.buckets();
        bucket_count peak;
        std::string peak_text = "-";
        // `peak` is read only when peak_bucket says it found one; otherwise the column keeps its
        // "-".
        if (peak_bucket(buckets, &peak)) {
            peak_text = zoned_time_text(stats, peak.start, true) + " " + human_size(peak.bytes);
        }
        for (const bucket_count& b : buckets) {
            // Outlying buckets are collected here and listed under the table. A few records with a
            // far-off date would otherwise stretch the time axis.
            if (!is_outlying(stats, b.start)) continue;
            apart.push_back(std::to_string(b.records) + " at " + zoned_time_text(stats, b.start, true) + " (" +
                            m.name + ")");
        }
        // Charts are drawn over the store's common span, not the module's own, so that the same
        // column means the same time in each row.
        std::string chart = draw_sparkline(
            chart_columns(buckets, stats.bucket, stats.span.from, stats.span.to, CHART_COLUMNS_MAX), style);
        printf("%-*s  %8llu  %10s  %5s  %-32s  |%s|\n", w, m.name.c_str(),
               static_cast<unsigned long long>(m.series.records()), human_size(m.series.bytes()).c_str(),
               percent(share_of(m.series.bytes(), bytes)).c_str(), peak_text.c_str(), chart.c_str());
    }
    // The axis labels, under the chart column. One bucket width is added on the right to reach the
    // end of the last bucket: with buckets of 3600 seconds the label is an hour past span.to.
    printf("%-*s  %8s  %10s  %5s  %-32s  %s .. %s\n", w, "", "", "", "", "",
           zoned_time_text(stats, stats.span.from, true).c_str(),
           zoned_time_text(stats, stats.span.to + stats.bucket, true).c_str());
    if (apart.empty()) return;
    printf("\n%llu record%s dated far from the others, not charted:\n",
           static_cast<unsigned long long>(stats.outlying_records), stats.outlying_records == 1 ? "" : "s");
    for (const std::string& line : apart) printf("  %s\n", line.c_str());
}

// A wait of less than a second is worded as the next record, since the deletion is as good as due.
// Otherwise both the wait and the clock time are given, then the file that goes.
std::string trim_text(const store_stats& stats, const module_forecast& f) {
    if (!f.trims) return "not at this rate";
    std::string when = f.trim_in < 1 ? "at its next record" : "in " + human_duration(f.trim_in);
    return when + ", " + deletion_time(stats, f.trim_in) + " (" + f.trim_file + ")";
}

// The blocked case comes first: the limit is reached there but no module may be deleted, which
// "not at this rate" would hide.
std::string purge_text(const store_stats& stats) {
    const root_forecast& r = stats.forecast.root;
    if (r.no_candidate) return "reaches its limit, but no module is old enough to go";
    if (!r.purges) return "not at this rate";
    std::string when = r.purge_in < 1 ? "at the next record" : "in " + human_duration(r.purge_in);
    when += ", " + deletion_time(stats, r.purge_in);
    // The time of the purge is still given here; what is withheld is the name, since the order of
    // deletion is not known.
    if (!stats.purge_order_known) {
        return when + ", deleting a module this bundle cannot tell (its manifest has no directory times)";
    }
    return when + ", deleting module " + r.purge_module;
}

// Prints the forecast: one row per selected module against the module limit, then the root row
// against the root limit.
void print_quota(const store_stats& stats, int w) {
    printf("\nquota, at the rate of the last %s of writing (%s to %s), from %s:\n",
           human_duration(static_cast<double>(stats.rate_window)).c_str(),
           zoned_time_text(stats, stats.rate_from, true).c_str(),
           zoned_time_text(stats, stats.rate_to, true).c_str(),
           zoned_time_text(stats, stats.shown_clock, true).c_str());
    if (stats.clock_stepped) {
        printf("(the clock was set back: the last hour is that of writing, in each file's order)\n");
    }
    // The rows print the usage bar with a plain %s, so this heading has to be padded to the bar's
    // full length, which is USAGE_BAR_WIDTH + 7.
    printf("%-*s  %10s  %-*s  %12s  %s\n", w, "module", "size", USAGE_BAR_WIDTH + 7, "of module limit",
           "rate", "loses its oldest file");
    // The index ties modules[i] to forecast.modules[i]. Modules not selected are skipped but still
    // counted, or later rows would show another module's forecast.
    for (size_t i = 0; i < stats.modules.size(); ++i) {
        const module_stats& m = stats.modules[i];
        if (!m.selected) continue;
        const module_forecast& f = stats.forecast.modules[i];
        printf("%-*s  %10s  %s  %12s  %s\n", w, m.name.c_str(), human_size(f.bytes).c_str(),
               usage_bar(f.bytes, stats.limits.module).c_str(), rate_text(m.rate).c_str(),
               trim_text(stats, f).c_str());
    }
    double root_rate = 0;
    // Sums all modules, selected or not, because the root limit weighs the whole store. Narrowing
    // the selection leaves the root row unchanged.
    for (const module_stats& m : stats.modules) root_rate += m.rate;
    printf("%-*s  %10s  %s  %12s  purges %s\n", w, "(root)", human_size(stats.forecast.root.bytes).c_str(),
           usage_bar(stats.forecast.root.bytes, stats.limits.root).c_str(), rate_text(root_rate).c_str(),
           purge_text(stats).c_str());
}

void print_text(const store_stats& stats, chart_style style) {
    // Six is the length of both "module" and "(root)", so these fit even when the selected names
    // are shorter.
    size_t width = 6;
    for (const module_stats& m : stats.modules) {
        if (m.selected) width = std::max(width, m.name.size());
    }
    // The * in a printf width takes an int; a size_t passed there would be undefined behaviour.
    const int w = static_cast<int>(width);
    print_head(stats);
    print_records(stats, style, w);
    print_quota(stats, w);
}

}  // namespace

int read_stats(reading_options& options) {
    store_stats stats;
    // A nonzero result is handed on as the exit status before anything is printed.
    if (int failed = gather_store_stats(options, &stats)) return failed;
    if (options.json) {
        fputs((stats_json(stats) + "\n").c_str(), stdout);
    } else {
        // The style depends on whether standard output is a terminal and on the NO_COLOR variable,
        // which may be unset and is then null.
        print_text(stats, chart_style_for(isatty(STDOUT_FILENO), getenv("NO_COLOR")));
    }
    // Failures met while gathering don't hold back the report: it is printed first, and the exit
    // status of 1 tells of them.
    return stats.failures ? 1 : 0;
}

}  // namespace plog
