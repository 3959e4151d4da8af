// The command-line readers on any text: a time value either reads or says
// why not, and a time that reads formats without fault; a cursor that reads
// writes back to the same text and reads back to the same place.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "reader/cursor.h"
#include "reader/record_time.h"
#include "reader/time_value.h"

namespace {

plog::local_seconds as_utc(time_t t) { return static_cast<plog::local_seconds>(t); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // a command-line word has none
    const plog::time_context context{1773152430, as_utc};
    plog::local_seconds t = 0;
    std::string problem;
    if (plog::parse_time_value(text.c_str(), context, &t, &problem)) {
        if (!problem.empty()) abort();
        char out[plog::LOCAL_TIME_TEXT_MAX];
        if (plog::format_local_seconds(t, out) == 0) abort();
    } else if (problem.empty()) {
        abort();
    }

    plog::cursor c;
    if (plog::parse_cursor(text, &c)) {
        std::string again;
        plog::format_cursor(c, &again);
        plog::cursor back;
        if (!plog::parse_cursor(again, &back) || back.module != c.module || back.file != c.file ||
            back.offset != c.offset || back.length != c.length || back.hash != c.hash ||
            back.time != c.time || back.source != c.source) {
            abort();
        }
    }
    return 0;
}
