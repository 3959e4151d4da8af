// plog over the test variant of the library: the root prefix comes from
// KORVANE_TEST_ROOT, so tests drive the client against their own store;
// KORVANE_TEST_NOW (seconds since the epoch), when set, is plog's "now"
// (reader/wall_clock.h).
#include <stdio.h>
#include <stdlib.h>

#include "commands/plog.h"
#include "reader/failure.h"
#include "reader/wall_clock.h"
#include "testing/root_prefix.h"

int main(int argc, char** argv) {
    const char* prefix = getenv("KORVANE_TEST_ROOT");
    if (!prefix || !korvane::set_root_prefix_for_testing(prefix)) {
        fprintf(stderr, "plog_testing: set KORVANE_TEST_ROOT to the test's root\n");
        return plog::EXIT_USAGE;
    }
    if (const char* now = getenv("KORVANE_TEST_NOW")) {
        char* end = nullptr;
        long long seconds = strtoll(now, &end, 10);
        if (end == now || *end != '\0' || seconds <= 0) {
            fprintf(stderr, "plog_testing: KORVANE_TEST_NOW is not a time in seconds: %s\n", now);
            return plog::EXIT_USAGE;
        }
        plog::fix_wall_clock_for_testing(seconds);
    }
    return plog::run(argc, argv);
}
