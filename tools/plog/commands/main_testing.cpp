// plog over the test variant of the library: the root prefix comes from
// KORVANE_TEST_ROOT, so tests drive the client against their own store.
#include <stdio.h>
#include <stdlib.h>

#include "commands/plog.h"
#include "reader/failure.h"
#include "testing/root_prefix.h"

int main(int argc, char** argv) {
    const char* prefix = getenv("KORVANE_TEST_ROOT");
    if (!prefix || !korvane::set_root_prefix_for_testing(prefix)) {
        fprintf(stderr, "plog_testing: set KORVANE_TEST_ROOT to the test's root\n");
        return plog::EXIT_USAGE;
    }
    return plog::run(argc, argv);
}
