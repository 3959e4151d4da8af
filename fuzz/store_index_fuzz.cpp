// plog's store index on any bytes (given their check, so that the reading
// past it is what is fuzzed): an index either reads or is refused, one
// that reads writes back to the same bytes, and every question asked of
// it (where a cut falls, how many records follow it) stays within it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "reader/store_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    uint64_t hash = plog::index_hash(bytes);
    bytes.append(reinterpret_cast<const char*>(&hash), sizeof hash);
    plog::store_index index;
    if (!plog::parse_index(bytes, &index)) return 0;
    std::string again;
    plog::format_index(index, &again);
    if (again != bytes) abort();
    std::vector<const plog::index_entry*> files;
    std::vector<uint64_t> limits;
    for (const plog::index_entry& e : index.entries) {
        files.push_back(&e);
        limits.push_back(e.end / 2);
        for (const plog::index_step& s : e.steps) {
            const plog::index_step* at = plog::step_at(e, s.time);
            if (!at || at->time < s.time || plog::records_from(e, s.time, UINT64_MAX) > e.records) abort();
        }
        uint64_t count = 0;
        plog::local_seconds oldest, newest;
        plog::exact_records_from(e, plog::NO_CUT, &count);
        plog::exact_span(e, &oldest, &newest);
    }
    for (uint64_t wanted : {1ull, 7ull, 1000ull}) plog::choose_cut(files, limits, wanted);
    return 0;
}
