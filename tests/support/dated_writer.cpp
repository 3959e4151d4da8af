// Writes records through the test variant of the library with the clock
// set per record, so that a test outside this process (the report page's
// browser test) gets a store the library wrote over hours or days in a
// moment. The store lives under KORVANE_TEST_ROOT. Each line of standard
// input is one record:
//
//   EPOCH_SECONDS <TAB> MODULE <TAB> FILE_NAME <TAB> TEXT
//
// written with a header block (write_data). Exit status 1 when a line is
// malformed or the library refuses one.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "korvane_utils.h"
#include "testing/clock_source.h"
#include "testing/root_prefix.h"

namespace {

int64_t g_now = 0;
int64_t chosen_clock() { return g_now; }

}  // namespace

int main() {
    const char* prefix = getenv("KORVANE_TEST_ROOT");
    if (!prefix || !korvane::set_root_prefix_for_testing(prefix)) {
        fprintf(stderr, "dated_writer: set KORVANE_TEST_ROOT to the store's prefix\n");
        return 2;
    }
    korvane::set_clock_for_testing(chosen_clock);
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    int failures = 0;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
        std::string fields[4];
        std::string text(line, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            size_t tab = text.find('\t', at);
            if (tab == std::string::npos) break;
            fields[i] = text.substr(at, tab - at);
            at = tab + 1;
            if (i == 2) fields[3] = text.substr(at);
        }
        if (fields[3].empty()) {
            fprintf(stderr, "dated_writer: not EPOCH TAB MODULE TAB FILE_NAME TAB TEXT: %s\n", text.c_str());
            ++failures;
            continue;
        }
        g_now = static_cast<int64_t>(strtoll(fields[0].c_str(), nullptr, 10));
        if (write_data(fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), 1) < 0) ++failures;
    }
    free(line);
    return failures ? 1 : 0;
}
