// The record parser on any bytes: whole-file reading accounts for every
// byte, and reading the same bytes as they arrive gives the same records,
// also in pieces that resume the search for a record's end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string_view>

#include "reader/record_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // The first byte chooses where the data is split into two arrivals.
    size_t split = size ? data[0] * size / 256 : 0;
    size_t whole = 0;
    plog::record_view a, b;
    while (plog::parse_record(all.substr(whole), true, &a)) {
        if (a.length == 0 || a.length > size - whole) abort();
        if (a.text.data() < all.data() + whole || a.text.data() + a.text.size() > all.data() + size) {
            abort();
        }
        if (a.has_header && !plog::is_time_text(a.time)) abort();
        // The same record, seen through the bytes that had arrived so far.
        std::string_view arrived = all.substr(0, split > whole ? split : size);
        bool final = arrived.size() == size;
        if (plog::parse_record(arrived.substr(whole), final, &b) && !a.cut) {
            if (b.length != a.length || b.text != a.text || b.has_header != a.has_header) abort();
        }
        whole += a.length;
    }
    if (whole != size) abort();

    // Read in pieces of a size the second byte chooses, the search for a
    // record's end going on where it stopped: the records of the whole.
    size_t step = size > 1 ? 1 + data[1] : 1;
    size_t used = 0, available = 0, scanned = 0;
    whole = 0;
    while (used < size) {
        bool at_end = available == size;
        plog::data_end end = at_end ? plog::data_end::file_end : plog::data_end::more_follows;
        if (plog::parse_record(all.substr(used, available - used), end, &b, &scanned)) {
            if (!plog::parse_record(all.substr(whole), true, &a) || a.length != b.length ||
                a.text != b.text || a.cut != b.cut) {
                abort();
            }
            used += b.length;
            whole += a.length;
            scanned = 0;
        } else {
            if (at_end) abort();
            available = available + step < size ? available + step : size;
        }
    }
    return 0;
}
