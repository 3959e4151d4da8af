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

std::string percent(double share) {
    char text[16];
    snprintf(text, sizeof text, "%3.0f%%", share * 100);
    return text;
}

std::string rate_text(double rate) {
    char text[32];
    if (rate <= 0) return "idle";
    if (rate < 10) {
        snprintf(text, sizeof text, "%.2f B/s", rate);
        return text;
    }
    return human_size(static_cast<uint64_t>(rate + 0.5)) + "/s";
}

void print_text(const store_stats& stats, chart_style style) {
    uint64_t records = 0, bytes = 0;
    bool any = false;
    local_seconds first = 0, last = 0;
    size_t width = 6;
    for (const module_stats& m : stats.modules) {
        if (!m.selected) continue;
        width = std::max(width, m.name.size());
        records += m.series.records();
        bytes += m.series.bytes();
        if (m.series.empty()) continue;
        first = any ? std::min(first, m.series.first()) : m.series.first();
        last = any ? std::max(last, m.series.last()) : m.series.last();
        any = true;
    }
    const int w = static_cast<int>(width);
    const std::string bucket = bucket_width_text(stats.bucket);
    printf("%s %s\n", stats.bundle ? "bundle      " : "log root    ", stats.root.c_str());
    printf("limits       file %s, module %s, root %s\n", human_size(stats.limits.file).c_str(),
           human_size(stats.limits.module).c_str(), human_size(stats.limits.root).c_str());
    if (!any) {
        printf("records      none selected\n");
    } else {
        printf("records      %llu (%s) from %s to %s, in buckets of %s%s\n",
               static_cast<unsigned long long>(records), human_size(bytes).c_str(),
               format_local_seconds(first).c_str(), format_local_seconds(last).c_str(),
               bucket.c_str(), stats.bucket_chosen ? " (chosen by the span)" : "");
        local_seconds from = bucket_start(first, stats.bucket);
        local_seconds to = bucket_start(last, stats.bucket);
        printf("\n%-*s  %8s  %10s  %5s  %-30s  bytes over time\n", w, "module", "records", "bytes",
               "share", ("peak " + bucket).c_str());
        for (const module_stats& m : stats.modules) {
            if (!m.selected) continue;
            std::vector<bucket_count> buckets = m.series.buckets();
            bucket_count peak;
            std::string peak_text = "-";
            if (peak_bucket(buckets, &peak)) {
                peak_text = format_local_seconds(peak.start).substr(0, 16) + " " + human_size(peak.bytes);
            }
            std::string chart = draw_sparkline(
                chart_columns(buckets, stats.bucket, from, to, CHART_COLUMNS_MAX), style);
            printf("%-*s  %8llu  %10s  %5s  %-30s  |%s|\n", w, m.name.c_str(),
                   static_cast<unsigned long long>(m.series.records()), human_size(m.series.bytes()).c_str(),
                   percent(share_of(m.series.bytes(), bytes)).c_str(), peak_text.c_str(), chart.c_str());
        }
        printf("%-*s  %8s  %10s  %5s  %-30s  %s .. %s\n", w, "", "", "", "", "",
               format_local_seconds(from).substr(0, 16).c_str(),
               format_local_seconds(to + stats.bucket).substr(0, 16).c_str());
    }

    printf("\nquota, at the rate of the last %s of records (from %s):\n",
           human_duration(static_cast<double>(stats.rate_window)).c_str(),
           format_local_seconds(to_local_seconds(static_cast<time_t>(stats.clock))).substr(0, 16).c_str());
    printf("%-*s  %10s  %-*s  %12s  %s\n", w, "module", "size", USAGE_BAR_WIDTH + 7, "of module limit",
           "rate", "loses its oldest file");
    for (size_t i = 0; i < stats.modules.size(); ++i) {
        const module_stats& m = stats.modules[i];
        if (!m.selected) continue;
        const module_forecast& f = stats.forecast.modules[i];
        std::string when = f.trims ? (f.trim_in < 1 ? "at its next record" : "in " + human_duration(f.trim_in)) +
                                         " (" + f.trim_file + ")"
                                   : "not at this rate";
        printf("%-*s  %10s  %s  %12s  %s\n", w, m.name.c_str(), human_size(f.bytes).c_str(),
               usage_bar(f.bytes, stats.limits.module).c_str(), rate_text(m.rate).c_str(), when.c_str());
    }
    const root_forecast& r = stats.forecast.root;
    double root_rate = 0;
    for (const module_stats& m : stats.modules) root_rate += m.rate;
    std::string purge = r.purges ? (r.purge_in < 1 ? "at the next record" : "in " + human_duration(r.purge_in)) +
                                       ", deleting module " + r.purge_module
                        : r.no_candidate ? "reaches its limit, but no module is old enough to go"
                                         : "not at this rate";
    printf("%-*s  %10s  %s  %12s  purges %s\n", w, "(root)", human_size(r.bytes).c_str(),
           usage_bar(r.bytes, stats.limits.root).c_str(), rate_text(root_rate).c_str(), purge.c_str());
}

}  // namespace

int read_stats(reading_options& options) {
    store_stats stats;
    if (int failed = gather_store_stats(options, &stats)) return failed;
    if (options.json) {
        fputs((stats_json(stats) + "\n").c_str(), stdout);
    } else {
        print_text(stats, chart_style_for(isatty(STDOUT_FILENO), getenv("NO_COLOR")));
    }
    return stats.failures ? 1 : 0;
}

}  // namespace plog
