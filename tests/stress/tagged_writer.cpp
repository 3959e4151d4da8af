// Appends tagged records (support/tagged_record.h) to the store of a test
// root: a writer of one build's width that a test of another build starts
// beside its own writers (a 32-bit build under qemu-arm beside a 64-bit
// one), so that both write one store at once.
//
//   tagged_writer ROOT WRITER RECORDS
//
// Exits 0 when every record was reported written whole, 1 when one was
// not, 2 on bad arguments.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "store/record_writer.h"
#include "support/tagged_record.h"
#include "testing/root_prefix.h"

int main(int argc, char** argv) {
    if (argc != 4 || !korvane::set_root_prefix_for_testing(argv[1])) {
        fprintf(stderr, "usage: tagged_writer ROOT WRITER RECORDS\n");
        return 2;
    }
    const auto writer = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    const auto records = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
    int failures = 0;
    for (uint32_t sequence = 0; sequence < records; ++sequence) {
        std::string text = korvane_test::make_tagged_record(writer, sequence, 40 + sequence % 60);
        int with_header = sequence % 3 == 0;
        if (korvane::write_file("power", "power_battery", text.c_str(), 1, with_header) !=
            static_cast<int>(text.size())) {
            ++failures;
        }
    }
    if (failures > 0) fprintf(stderr, "tagged_writer %u: %d records not written whole\n", writer, failures);
    return failures == 0 ? 0 : 1;
}
