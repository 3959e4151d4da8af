// A small driver for counting what records cost with strace and callgrind:
//
//   record_counts setup MODULES FILES SETTINGS_BYTES   builds a store, prints its prefix
//   record_counts MODE PREFIX COUNT                   COUNT times MODE after one warm-up
//   record_counts memory PREFIX COUNT                 COUNT records, printing the
//                                                     resident set as it goes
//
// MODE: record (write_data), floor (the design floor), parse (the
// record's settings read: both size keys from one parse). The counted work runs inside measured_runs(), which
// callgrind can be told to collect alone; strace counts are taken as the
// difference between COUNT = N and COUNT = 0.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "design_floor.h"
#include "fs/directories.h"
#include "korvane_utils.h"
#include "paths.h"
#include "quota/limits.h"
#include "store/latest_file.h"
#include "store_fixture.h"
#include "testing/root_prefix.h"

namespace {

long resident_kib() {
    FILE* status = fopen("/proc/self/status", "re");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status)) {
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    }
    fclose(status);
    return kib;
}

int print_resident_set(int count) {
    using korvane_bench::store_fixture;
    for (int i = 1; i <= count; ++i) {
        write_data(store_fixture::MODULE, store_fixture::FILE_NAME, korvane_bench::RECORD_TEXT, 0);
        if (i == 1000 || i == 10000 || i == count) {
            printf("resident set after %7d records: %ld KiB\n", i, resident_kib());
        }
    }
    return 0;
}

const char* g_mode;
std::string g_prefix;
std::string g_target;

void run_once() {
    using korvane_bench::store_fixture;
    if (strcmp(g_mode, "record") == 0) {
        write_data(store_fixture::MODULE, store_fixture::FILE_NAME, korvane_bench::RECORD_TEXT, 0);
    } else if (strcmp(g_mode, "floor") == 0) {
        korvane_bench::design_floor(g_prefix, store_fixture::MODULE, g_target.c_str(),
                                    korvane_bench::RECORD_TEXT);
    } else {
        (void)korvane::reload_limits();
    }
}

}  // namespace

extern "C" __attribute__((noinline)) void measured_runs(int count) {
    for (int i = 0; i < count; ++i) run_once();
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "setup") == 0) {
        // The store outlives this process, for the counting runs.
        korvane_bench::store_fixture store(
            {atoi(argv[2]), atoi(argv[3]), static_cast<size_t>(atol(argv[4]))});
        store.keep();
        printf("%s\n", store.prefix().c_str());
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: record_counts setup MODULES FILES SETTINGS_BYTES\n"
                        "       record_counts record|floor|parse PREFIX COUNT\n");
        return 2;
    }
    g_mode = argv[1];
    g_prefix = argv[2];
    if (!korvane::set_root_prefix_for_testing(g_prefix.c_str())) return 1;
    if (strcmp(g_mode, "memory") == 0) return print_resident_set(atoi(argv[3]));
    // The floor appends to the file the lookup names: today's newest.
    std::string module = g_prefix + korvane::LOG_ROOT + "/" + korvane_bench::store_fixture::MODULE;
    korvane::unique_fd module_fd = korvane::open_dir(AT_FDCWD, module.c_str(),
                                                     korvane::link_policy::no_follow);
    char latest[NAME_MAX + 1];
    bool found = korvane::find_latest_file(module_fd.get(), korvane_bench::store_fixture::FILE_NAME,
                                           time(nullptr), latest, sizeof latest);
    g_target = found ? latest : "missing.txt";
    run_once();  // warm-up: time zone, first loads
    measured_runs(atoi(argv[3]));
    return 0;
}
