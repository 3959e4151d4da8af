// plog report: one HTML file, opened from disk without a network, with
// the figures of plog stats as charts and the selected records in a table
// to filter. The page (report_page.h) is the same for every store; the
// store's data goes into it as JSON:
//
//   {"stats": <plog stats --json>,
//    "modules": [names], "files": [names],
//    "records": [[module index, file index, "time", "time source", "text"], ...]}
//
// in the reader core's order: time, then module, file and offset. Every "<"
// in the JSON is written as \u003c, so that no text can close the script
// element it stands in.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "reader/reading_options.h"
#include "commands/report_page.h"
#include "commands/stats_json.h"
#include "commands/store_stats.h"

namespace plog {
namespace {

struct table_row {
    local_seconds time;
    uint32_t module;
    uint32_t file;
    time_source source;
    std::string text;
};

// Writes `text` with each "<" as \u003c.
bool put_escaped(FILE* out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '<') continue;
        if (fwrite(text.data() + start, 1, i - start, out) != i - start) return false;
        if (fputs("\\u003c", out) < 0) return false;
        start = i + 1;
    }
    return fwrite(text.data() + start, 1, text.size() - start, out) == text.size() - start;
}

class report_writer {
  public:
    explicit report_writer(reading_options& options) : options_(options) {}

    int run() {
        std::string_view page = report_page();
        size_t marker = page.find(REPORT_DATA_MARKER);
        if (page.empty() || marker == std::string_view::npos) {
            // As every part a build leaves out: a usage error.
            fprintf(stderr, "plog report: the report page is not part of this build of plog\n");
            return 2;
        }
        store_stats stats;
        auto visit = [&](const visited_record& r) {
            rows_.push_back({r.entry.time, index_of(modules_, module_index_, r.module),
                             index_of(files_, file_index_, r.file), r.entry.source,
                             std::string(r.entry.view.text)});
        };
        if (int failed = gather_store_stats(options_, &stats, visit)) return failed;
        bool to_stdout = options_.output == "-";
        FILE* out = to_stdout ? stdout : fopen(options_.output.c_str(), "we");
        if (!out) {
            fprintf(stderr, "plog report: %s cannot be written: %s\n", options_.output.c_str(), strerror(errno));
            return 1;
        }
        bool written = fwrite(page.data(), 1, marker, out) == marker && put_escaped(out, data(stats)) &&
                       fwrite(page.data() + marker + REPORT_DATA_MARKER.size(), 1,
                              page.size() - marker - REPORT_DATA_MARKER.size(),
                              out) == page.size() - marker - REPORT_DATA_MARKER.size();
        int error = errno;
        if (!to_stdout && fclose(out) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            fprintf(stderr, "plog report: %s cannot be written: %s\n", options_.output.c_str(), strerror(error));
            return 1;
        }
        if (!to_stdout) {
            fprintf(stderr, "plog report: %zu records of %zu modules in %s\n", rows_.size(),
                    modules_.size(), options_.output.c_str());
        }
        return stats.failures ? 1 : 0;
    }

  private:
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

    std::string data(const store_stats& stats) const {
        std::string out = "{\"stats\":" + stats_json(stats);
        out += ",\"modules\":" + names_json(modules_) + ",\"files\":" + names_json(files_);
        out += ",\"records\":[";
        for (size_t i = 0; i < rows_.size(); ++i) {
            const table_row& r = rows_[i];
            if (i) out += ',';
            out += '[' + std::to_string(r.module) + ',' + std::to_string(r.file) + ",\"" +
                   format_local_seconds(r.time) + "\",\"" + time_source_name(r.source) + "\"," +
                   json_quoted(r.text) + ']';
        }
        return out + "]}";
    }

    reading_options& options_;
    std::vector<table_row> rows_;
    std::vector<std::string> modules_, files_;
    std::map<std::string, uint32_t, std::less<>> module_index_, file_index_;
};

}  // namespace

int read_report(reading_options& options) { return report_writer(options).run(); }

}  // namespace plog
