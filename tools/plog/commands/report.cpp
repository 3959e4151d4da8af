// plog report: one HTML file, opened from disk without a network, with
// the figures of plog stats as charts and the selected records in a table
// to filter. The page (report_page.h) is the same for every store; the
// store's data goes into it as one JSON object, gzip-compressed and in
// base64, which the page decodes (the browser's DecompressionStream):
//
//   {"stats": <plog stats --json>, "read_at": "time", "utc_offset": seconds|null,
//    "modules": [names], "files": [names], "sources": [names],
//    "module": [index per record], "file": [...], "source": [...], "bytes": [...],
//    "time": [first time, then each record's from the one before, seconds],
//    "text": [texts]}
//
// Records are in the reader core's order: time, then module, file and
// offset; a time is seconds on the shown calendar (the wall clock, or UTC
// under --utc), read as if UTC. Columns keep the page small and quick to
// read: a million records are a few arrays, not a million objects. Base64
// holds no "<", so no text can close the script element it stands in.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "reader/failure.h"
#include "commands/report_page.h"
#include "commands/stats_json.h"
#include "commands/store_stats.h"
#include "output/json_text.h"
#include "parts/zlib_calls.h"
#include "reader/reading_options.h"
#include "reader/wall_clock.h"

namespace plog {
namespace {

struct table_row {
    local_seconds time;
    uint32_t module;
    uint32_t file;
    time_source source;
    uint64_t bytes;   // the record as its file holds it
    size_t text_end;  // in the texts' arena
};

constexpr time_source SOURCES[] = {time_source::header, time_source::earlier_header, time_source::file_name,
                                   time_source::modified, time_source::arrival};

// Standard base64 of a stream, written to `out` as it comes.
class base64_out {
  public:
    explicit base64_out(FILE* out) : out_(out) {}
    bool write(const unsigned char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            held_[held_size_++] = data[i];
            if (held_size_ == 3 && !put(3)) return false;
        }
        return true;
    }
    bool finish() { return held_size_ == 0 || put(held_size_); }

  private:
    bool put(size_t count) {
        static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t v = static_cast<uint32_t>(held_[0]) << 16 | (count > 1 ? held_[1] << 8 : 0) |
                     (count > 2 ? held_[2] : 0);
        char four[4] = {DIGITS[v >> 18 & 63], DIGITS[v >> 12 & 63], count > 1 ? DIGITS[v >> 6 & 63] : '=',
                        count > 2 ? DIGITS[v & 63] : '='};
        held_size_ = 0;
        return fwrite(four, 1, 4, out_) == 4;
    }
    FILE* out_;
    unsigned char held_[3] = {};
    size_t held_size_ = 0;
};

bool to_base64(void* context, const unsigned char* data, size_t size) {
    return static_cast<base64_out*>(context)->write(data, size);
}

class report_writer {
  public:
    explicit report_writer(reading_options& options) : options_(options) {}

    int run() {
        std::string_view page = report_page();
        size_t marker = page.find(REPORT_DATA_MARKER);
        if (page.empty() || marker == std::string_view::npos) {
            // As every part a build leaves out: a usage error.
            return usage("report", "the report page is not part of this build of plog");
        }
        const zlib_calls* zlib = load_zlib("plog report");
        if (!zlib) return EXIT_FAILED;
        store_stats stats;
        auto visit = [&](const visited_record& r) { keep(r); };
        if (int failed = gather_store_stats(options_, &stats, visit)) return failed;
        bool to_stdout = options_.output == "-";
        FILE* out = to_stdout ? stdout : fopen(options_.output.c_str(), "we");
        if (!out) return fail("%s cannot be written: %s", options_.output.c_str(), strerror(errno));
        const size_t after = marker + REPORT_DATA_MARKER.size();
        bool written = fwrite(page.data(), 1, marker, out) == marker && put_data(*zlib, stats, out) &&
                       fwrite(page.data() + after, 1, page.size() - after, out) == page.size() - after;
        int error = errno;
        if (!to_stdout && fclose(out) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) return fail("%s cannot be written: %s", options_.output.c_str(), strerror(error));
        if (!to_stdout) {
            // The modules the page lists: every selected one, with records or not.
            size_t listed = 0;
            for (const module_stats& m : stats.modules) listed += m.selected ? 1 : 0;
            fprintf(stderr, "plog: %zu records of %zu modules in %s\n", rows_.size(), listed,
                    options_.output.c_str());
        }
        return stats.failures ? EXIT_FAILED : EXIT_OK;
    }

  private:
    void keep(const visited_record& r) {
        local_seconds t = r.entry.time;
        if (options_.frame.utc && options_.frame.zone_known) {
            int32_t offset;
            t = instant_of(t, &offset);
        }
        texts_.append(r.entry.view.text);
        rows_.push_back({t, index_of(modules_, module_index_, r.module), index_of(files_, file_index_, r.file),
                         r.entry.source, static_cast<uint64_t>(r.entry.bytes.size()), texts_.size()});
    }

    static uint32_t index_of(std::vector<std::string>& names,
                             std::map<std::string, uint32_t, std::less<>>& index, std::string_view name) {
        auto it = index.find(name);
        if (it != index.end()) return it->second;
        names.emplace_back(name);
        index.emplace(std::string(name), static_cast<uint32_t>(names.size() - 1));
        return static_cast<uint32_t>(names.size() - 1);
    }

    static std::string names_json(const std::vector<std::string>& names) {
        std::string out = "[";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) out += ',';
            out += json_quoted(names[i]);
        }
        return out + "]";
    }

    // The head of the data: the figures, the names, the zone's offset.
    std::string head(const store_stats& stats) const {
        const time_t now = wall_now();
        const local_seconds shown_now = stats.utc ? now : to_local_seconds(now);
        std::string out = "{\"stats\":" + stats_json(stats);
        out += ",\"read_at\":" + json_quoted(format_local_seconds(shown_now));
        out += ",\"utc_offset\":" + (stats.utc            ? std::string("0")
                                     : stats.zone_known ? std::to_string(shown_now - now)
                                                        : std::string("null"));
        std::vector<std::string> sources;
        for (time_source s : SOURCES) sources.push_back(time_source_name(s));
        out += ",\"modules\":" + names_json(modules_) + ",\"files\":" + names_json(files_);
        out += ",\"sources\":" + names_json(sources);
        return out;
    }

    // One column of numbers, `value(i)` for each record.
    template <typename Value>
    bool put_column(gzip_stream& gz, const char* key, Value value) const {
        std::string piece = std::string(",\"") + key + "\":[";
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (i) piece += ',';
            piece += std::to_string(value(i));
            if (piece.size() > 60000) {
                if (!gz.write(piece.data(), piece.size())) return false;
                piece.clear();
            }
        }
        piece += ']';
        return gz.write(piece.data(), piece.size());
    }

    bool put_texts(gzip_stream& gz) const {
        std::string piece = ",\"text\":[";
        size_t start = 0;
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (i) piece += ',';
            piece += json_quoted(std::string_view(texts_).substr(start, rows_[i].text_end - start));
            start = rows_[i].text_end;
            if (piece.size() > 60000) {
                if (!gz.write(piece.data(), piece.size())) return false;
                piece.clear();
            }
        }
        piece += "]}";
        return gz.write(piece.data(), piece.size());
    }

    bool put_data(const zlib_calls& zlib, const store_stats& stats, FILE* out) const {
        base64_out text(out);
        gzip_stream gz(zlib, to_base64, &text);
        const std::string start = head(stats);
        auto source_index = [this](size_t i) {
            for (size_t s = 0; s < sizeof SOURCES / sizeof SOURCES[0]; ++s) {
                if (SOURCES[s] == rows_[i].source) return s;
            }
            return size_t{0};
        };
        return gz.valid() && gz.write(start.data(), start.size()) &&
               put_column(gz, "module", [this](size_t i) { return rows_[i].module; }) &&
               put_column(gz, "file", [this](size_t i) { return rows_[i].file; }) &&
               put_column(gz, "source", source_index) &&
               put_column(gz, "bytes", [this](size_t i) { return rows_[i].bytes; }) &&
               put_column(gz, "time",
                          [this](size_t i) { return i ? rows_[i].time - rows_[i - 1].time : rows_[i].time; }) &&
               put_texts(gz) && gz.finish() && text.finish();
    }

    reading_options& options_;
    std::vector<table_row> rows_;
    std::string texts_;
    std::vector<std::string> modules_, files_;
    std::map<std::string, uint32_t, std::less<>> module_index_, file_index_;
};

}  // namespace

int read_report(reading_options& options) { return report_writer(options).run(); }

}  // namespace plog
