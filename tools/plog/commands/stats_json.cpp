/*
 * Builds the JSON object of plog stats by appending text to one string, with small helpers that
 * turn a value into a JSON token or null. A first pass over the modules sums the totals, which
 * must be known before a share can be written. A second pass writes the selected modules, and the
 * root object closes the text. The module list, the forecast and the quota list are read with the
 * same index, so their order must agree. The string is returned without a final newline, which
 * read_stats adds.
 */
#include "commands/stats_json.h"

#include <math.h>
#include <stdio.h>

#include "output/json_text.h"

namespace plog {

namespace {

// Written in full digits. A consumer that keeps JSON numbers as doubles loses exactness above
// 2^53.
std::string number(uint64_t n) { return std::to_string(n); }

// JSON has no infinity or NaN, so those become null. Other values keep six significant digits:
// 0.123456789 gives 0.123457, and 1234567 gives 1.23457e+06, which is valid JSON as well.
std::string fraction(double value) {
    if (!isfinite(value)) return "null";
    char text[64];
    snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The result already has its quotes, so callers append it as it is. No zone is written with the
// time; the "time_zone" field carries that.
std::string time_text(local_seconds t) { return json_quoted(format_local_seconds(t)); }

// One shape for the peak, the buckets and the outliers, so a consumer can read all three with the
// same code.
std::string bucket_json(const bucket_count& b) {
    return "{\"start\":" + time_text(b.start) + ",\"records\":" + number(b.records) +
           ",\"bytes\":" + number(b.bytes) + "}";
}

// A deletion that is not forecast gives null, not 0, which would read as one due right now.
std::string seconds_or_null(bool happens, double seconds) {
    return happens ? fraction(seconds) : "null";
}

// When a deletion `in` seconds after the forecast's start comes, as shown.
std::string at_or_null(const store_stats& stats, bool happens, double in) {
    // Adding a half before the cast rounds to the nearest second, 89.6 to 90, as the text view
    // does.
    return happens ? time_text(stats.shown_clock + static_cast<local_seconds>(in + 0.5)) : "null";
}

// The buckets in the chart's span ("buckets") or set apart ("outliers").
std::string buckets_json(const store_stats& stats, const std::vector<bucket_count>& buckets, bool apart) {
    // Called twice with the same list, once for each value of `apart`, so a bucket lands in
    // exactly one of the two arrays.
    std::string out = "[";
    bool first = true;
    for (const bucket_count& b : buckets) {
        if (is_outlying(stats, b.start) != apart) continue;
        // The comma depends on what was written, not on the position in the list: if the first
        // bucket is skipped, the second must not start with one.
        if (!first) out += ',';
        first = false;
        out += bucket_json(b);
    }
    return out + "]";
}

// The size of a module's file as the quota passes see it now.
std::string file_bytes(const quota_module& module, const std::string& name) {
    // Looks the file up by name; null when the quota list holds no file of that name.
    for (const quota_file& f : module.files) {
        if (f.name == name) return number(f.size);
    }
    return "null";
}

// The text starts with a comma, so it can only follow another field of the enclosing object.
std::string root_json(const store_stats& stats, double root_rate) {
    const root_forecast& r = stats.forecast.root;
    // The module is named only when a purge is forecast and the order of deletion is known.
    // Otherwise its name and size are both null, while the time of the purge may still be given.
    const bool named = r.purges && stats.purge_order_known;
    std::string purged_bytes = "null";
    // Searches the forecasts of all modules, as the one to be purged need not be among the
    // selected.
    for (const module_forecast& m : stats.forecast.modules) {
        if (named && m.module == r.purge_module) purged_bytes = number(m.bytes);
    }
    return ",\"root\":{\"modules\":" + std::to_string(stats.modules.size()) +
           ",\"bytes\":" + number(r.bytes) + ",\"limit\":" + number(stats.limits.root) +
           ",\"share_of_limit\":" + fraction(share_of(r.bytes, stats.limits.root)) +
           ",\"rate_bytes_per_second\":" + fraction(root_rate) +
           ",\"purge_in_seconds\":" + seconds_or_null(r.purges, r.purge_in) +
           ",\"purge_at\":" + at_or_null(stats, r.purges, r.purge_in) +
           ",\"purge_module\":" + (named ? json_quoted(r.purge_module) : "null") +
           ",\"purge_module_bytes\":" + purged_bytes +
           ",\"purge_order_known\":" + (stats.purge_order_known ? "true" : "false") +
           ",\"purge_blocked\":" + (r.no_candidate ? "true" : "false") + "}";
}

}  // namespace

std::string stats_json(const store_stats& stats) {
    uint64_t records = 0, bytes = 0;
    double root_rate = 0;
    for (const module_stats& m : stats.modules) {
        // Added before the selection test, because the root's rate covers all modules, while the
        // records and bytes below cover the selected ones.
        root_rate += m.rate;
        if (!m.selected) continue;
        records += m.series.records();
        bytes += m.series.bytes();
    }
    std::string out = "{";
    // The std::string is needed: a literal and the result of ?: are both plain pointers, which +
    // cannot join.
    out += std::string("\"") + (stats.bundle ? "bundle" : "log_root") + "\":" + json_quoted(stats.root);
    out += ",\"bucket\":" + json_quoted(bucket_width_text(stats.bucket));
    out += ",\"bucket_seconds\":" + std::to_string(stats.bucket);
    out += ",\"bucket_chosen\":" + std::string(stats.bucket_chosen ? "true" : "false");
    out += ",\"limits\":{\"file_size\":" + number(stats.limits.file) +
           ",\"module_size\":" + number(stats.limits.module) +
           ",\"root_size\":" + number(stats.limits.root) + "}";
    out += ",\"limits_source\":" + json_quoted(limits_source_name(stats.limits_origin));
    const std::string zone = zone_label(stats);
    out += ",\"time_zone\":" + (zone.empty() ? std::string("null") : json_quoted(zone));
    out += ",\"records\":" + number(records) + ",\"bytes\":" + number(bytes);
    // Both ends are null when there is no span. chart_to is one bucket width past span.to, as on
    // the axis of the text view.
    out += ",\"chart_from\":" + (stats.has_span ? time_text(stats.span.from) : "null");
    out += ",\"chart_to\":" + (stats.has_span ? time_text(stats.span.to + stats.bucket) : "null");
    out += ",\"outlying_records\":" + number(stats.outlying_records);
    out += ",\"rate_window_seconds\":" + std::to_string(stats.rate_window);
    out += ",\"rate_window_from\":" + time_text(stats.rate_from);
    out += ",\"rate_window_to\":" + time_text(stats.rate_to);
    out += ",\"clock_stepped_back\":" + std::string(stats.clock_stepped ? "true" : "false");
    out += ",\"forecast_from\":" + time_text(stats.shown_clock);
    out += ",\"modules\":[";
    bool first = true;
    for (size_t i = 0; i < stats.modules.size(); ++i) {
        const module_stats& m = stats.modules[i];
        if (!m.selected) continue;
        const module_forecast& f = stats.forecast.modules[i];
        std::vector<bucket_count> buckets = m.series.buckets();
        bucket_count peak;
        bool has_peak = peak_bucket(buckets, &peak);
        // Kept by flag because module 0 may be unselected, and the first module written must have
        // no comma before it.
        if (!first) out += ',';
        first = false;
        out += "{\"module\":" + json_quoted(m.name);
        out += ",\"records\":" + number(m.series.records()) + ",\"bytes\":" + number(m.series.bytes());
        out += ",\"share_records\":" + fraction(share_of(m.series.records(), records));
        out += ",\"share_bytes\":" + fraction(share_of(m.series.bytes(), bytes));
        out += ",\"first_record\":" + (m.series.empty() ? "null" : time_text(m.series.first()));
        out += ",\"last_record\":" + (m.series.empty() ? "null" : time_text(m.series.last()));
        out += ",\"peak\":" + (has_peak ? bucket_json(peak) : "null");
        out += ",\"buckets\":" + buckets_json(stats, buckets, false);
        out += ",\"outliers\":" + buckets_json(stats, buckets, true);
        // These bytes are the forecast's size of the module, weighed against its limit; the
        // "bytes" above are those counted in its records. The two need not be equal.
        out += ",\"quota\":{\"files\":" + std::to_string(stats.quota[i].files.size()) +
               ",\"bytes\":" + number(f.bytes) + ",\"limit\":" + number(stats.limits.module) +
               ",\"share_of_limit\":" + fraction(share_of(f.bytes, stats.limits.module)) +
               ",\"rate_bytes_per_second\":" + fraction(m.rate) +
               ",\"trim_in_seconds\":" + seconds_or_null(f.trims, f.trim_in) +
               ",\"trim_at\":" + at_or_null(stats, f.trims, f.trim_in) +
               ",\"trim_file\":" + (f.trims ? json_quoted(f.trim_file) : "null") +
               ",\"trim_file_bytes\":" + (f.trims ? file_bytes(stats.quota[i], f.trim_file) : "null") + "}}";
    }
    out += "]";
    out += root_json(stats, root_rate);
    out += "}";
    return out;
}

}  // namespace plog
