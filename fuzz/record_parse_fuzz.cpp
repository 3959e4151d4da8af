// The record parser on any bytes: whole-file reading accounts for every
// byte, and reading the same bytes as they arrive gives the same records.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string_view>

#include "record_parse.h"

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
    return 0;
}
