// What the directory batch size costs in system calls: a listing reads
// one batch per call and needs one more call that finds the end. The
// library lists through 8 KiB batches (4 KiB for a module counted while
// the root is listed) so that every entry point fits a 32 KiB thread
// stack; this shows what that costs against 16 KiB and 32 KiB, over
// directories of record-file names. Counters: reads per listing, and the
// buffer's stack bytes.
//
// Run: build/bench/dir_buffer_bench (the time is the listing's, the
// counter is the figure that matters).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "fs/dir_reader.h"
#include "fs/directories.h"

namespace {

// A directory of `entries` names shaped like a prefix's record files,
// made once per size and kept for the run.
const std::string& directory_of(int entries) {
    static std::map<int, std::string> dirs;
    std::string& dir = dirs[entries];
    if (!dir.empty()) return dir;
    char tmpl[] = "/tmp/kv-dirbench.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    for (int i = 0; i < entries; ++i) {
        char name[64];
        snprintf(name, sizeof name, "%s/power_battery_2026-01-%02d_%06d.txt", tmpl, i % 28 + 1, i);
        int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) abort();
        close(fd);
    }
    return dir;
}

template <size_t SIZE>
void BM_Listing(benchmark::State& state) {
    const std::string& dir = directory_of(static_cast<int>(state.range(0)));
    size_t reads = 0, listings = 0;
    for (auto _ : state) {
        korvane::basic_dir_reader<SIZE> reader(
            korvane::open_dir(AT_FDCWD, dir.c_str(), korvane::link_policy::follow));
        size_t n = 0;
        while (reader.next()) ++n;
        benchmark::DoNotOptimize(n);
        reads += reader.reads();
        ++listings;
    }
    state.counters["reads_per_listing"] = static_cast<double>(reads) / static_cast<double>(listings);
    state.counters["buffer_bytes"] = static_cast<double>(SIZE);
}

#define LISTING(SIZE) BENCHMARK_TEMPLATE(BM_Listing, SIZE)->Arg(4)->Arg(40)->Arg(400)->Arg(4000)
LISTING(2048);
LISTING(4096);
LISTING(8192);
LISTING(16384);
LISTING(32768);

}  // namespace

BENCHMARK_MAIN();
