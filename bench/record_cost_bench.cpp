// What one record costs, next to the floors the design allows.
//
//   bare-append floor   open + writev + fchmod + close of the record
//   design floor        the system calls every record of the design needs
//                       (see design_floor.h), with no logic around them
//
// Run: scripts/bench (or build/bench/record_cost_bench).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "counting_allocator.h"
#include "design_floor.h"
#include "fs/directories.h"
#include "korvane_utils.h"
#include "paths.h"
#include "quota/limits.h"
#include "store/latest_file.h"
#include "store_fixture.h"
#include "testing/root_prefix.h"

namespace korvane_bench {
namespace {

// Stores are built once per shape and kept for the whole run.
store_fixture& store_for(int modules, int files, size_t settings_bytes) {
    // The map owns the fixtures until the program exits; their destructors then remove the
    // directories. The key is the whole shape, so benchmarks with equal arguments share one store,
    // including the records earlier ones appended to it.
    static std::map<std::tuple<int, int, size_t>, std::unique_ptr<store_fixture>> stores;
    auto& slot = stores[{modules, files, settings_bytes}];
    if (!slot) slot = std::make_unique<store_fixture>(store_shape{modules, files, settings_bytes});
    // Needed for a cached store too: the prefix is process-wide, and a benchmark run in between
    // may have pointed it at another store.
    korvane::set_root_prefix_for_testing(slot->prefix().c_str());
    return *slot;
}

// Rebuilds the name the fixture gives its newest file, whose number is one below the count: for 4
// files it ends in _000003.txt. The format must stay in step with the fixture's, and the local day
// must still be the one on which the store was built.
std::string latest_name(int files) {
    char day[16];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(day, sizeof day, "%F", &tm);
    char name[64];
    snprintf(name, sizeof name, "%s_%s_%06d.txt", store_fixture::FILE_NAME, day, files - 1);
    return name;
}

// Divides the growth of the process-wide counter since `before` by the iterations: 3000
// allocations over 1000 iterations report 3. Allocations made by other code in the process in that
// span count as well.
void report_allocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/record"] = benchmark::Counter(
        static_cast<double>(allocation_count() - before) / static_cast<double>(state.iterations()));
}

void BM_write_data(benchmark::State& state) {
    store_for(state.range(0), state.range(1), state.range(2));
    // Read after store_for, so that building the store is not charged to the records.
    uint64_t allocations = allocation_count();
    for (auto _ : state) {
        int written = write_data(store_fixture::MODULE, store_fixture::FILE_NAME, RECORD_TEXT, 0);
        // Success is the length of the text alone, without the line end. After SkipWithError the
        // loop has to be left at once, hence the break.
        if (written != static_cast<int>(strlen(RECORD_TEXT))) {
            state.SkipWithError("write_data failed");
            break;
        }
    }
    report_allocations(state, allocations);
}

// A record into a file whose flock another process holds (arg 1) or
// nobody holds (arg 0); the file ends in CR LF, as whole records leave it.
void BM_write_data_locked(benchmark::State& state) {
    store_fixture& store = store_for(1, 2, 2048);
    std::string file = store.path(korvane::LOG_ROOT) + "/" + store_fixture::MODULE + "/" +
                       latest_name(2);
    // A flock belongs to the open file description, not to the process, so a lock taken through
    // this descriptor also conflicts with one requested through a separate open in the same
    // process.
    int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (holder < 0 || (state.range(0) == 1 && flock(holder, LOCK_EX) != 0)) {
        state.SkipWithError("cannot lock the record file");
        if (holder >= 0) close(holder);
        return;
    }
    for (auto _ : state) {
        int written = write_data(store_fixture::MODULE, store_fixture::FILE_NAME, RECORD_TEXT, 0);
        if (written != static_cast<int>(strlen(RECORD_TEXT))) {
            state.SkipWithError("write_data failed");
            break;
        }
    }
    // Closing the only descriptor of this open file also drops its lock, so later benchmarks find
    // the file free.
    close(holder);
}

void BM_design_floor(benchmark::State& state) {
    store_fixture& store = store_for(state.range(0), state.range(1), state.range(2));
    // Names a file the fixture has already made, so the floor appends to an existing file as a
    // record does, rather than creating one.
    std::string target = latest_name(state.range(1));
    for (auto _ : state) {
        design_floor(store.prefix(), store_fixture::MODULE, target.c_str(), RECORD_TEXT);
    }
}

void BM_bare_append(benchmark::State& state) {
    store_fixture& store = store_for(state.range(0), state.range(1), state.range(2));
    std::string file = store.path(korvane::LOG_ROOT) + "/" + store_fixture::MODULE + "/" +
                       latest_name(state.range(1));
    // The path is built before the loop, so only the four system calls and the strlen are timed.
    for (auto _ : state) bare_append(file, RECORD_TEXT);
}

void BM_parse_xml(benchmark::State& state) {
    store_fixture& store = store_for(1, 1, state.range(0));
    std::string settings = store.path(korvane::APP_SETTINGS_PATH);
    // Here the reported allocs/record are those of one parse_xml call, as no record is written.
    uint64_t allocations = allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(parse_xml(settings.c_str(), "file_size"));
    report_allocations(state, allocations);
}

// The settings read of one record: both size keys from one parse.
void BM_reload_limits(benchmark::State& state) {
    // Called for its side effect: it sets the root prefix, and reload_limits takes no path of its
    // own.
    store_for(1, 1, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(korvane::reload_limits());
}

void BM_find_latest_file(benchmark::State& state) {
    store_fixture& store = store_for(1, state.range(0), 2048);
    std::string module = store.path(korvane::LOG_ROOT) + "/" + store_fixture::MODULE;
    // Opened once outside the loop, so the time covers the lookup but not the opening of the
    // directory; unique_fd closes it at the end.
    korvane::unique_fd module_fd =
        korvane::open_dir(AT_FDCWD, module.c_str(), korvane::link_policy::no_follow);
    for (auto _ : state) {
        char name[NAME_MAX + 1];
        benchmark::DoNotOptimize(korvane::find_latest_file(module_fd.get(), store_fixture::FILE_NAME,
                                                           time(nullptr), name, sizeof name));
    }
}

// One status reading of a record file, relative to its directory: the unit
// the store's growth is priced in.
void BM_fstatat(benchmark::State& state) {
    store_fixture& store = store_for(1, 4, 2048);
    std::string dir = store.path(korvane::LOG_ROOT) + "/" + store_fixture::MODULE;
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Number 3 of the 4 files, so each status read finds an existing file.
    std::string name = latest_name(4);
    for (auto _ : state) {
        struct stat st;
        benchmark::DoNotOptimize(fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
    }
    close(dir_fd);
}

// Store shapes: modules, files per module, settings bytes.
void store_shapes(benchmark::internal::Benchmark* b) {
    // Two settings sizes times four layouts give eight shapes. The order of the arguments must
    // match the range(0), range(1) and range(2) that the benchmarks pass to store_for.
    for (int settings : {2048, 65536}) {
        for (auto [modules, files] : {std::pair{1, 1}, {25, 4}, {25, 40}, {25, 400}}) {
            b->Args({modules, files, settings});
        }
    }
    b->ArgNames({"modules", "files", "settings"});
}

// The ratio table relies on this registration: record, design floor and bare append need the same
// shapes, so that their names pair up, and the same unit, as its columns are headed in
// microseconds.
BENCHMARK(BM_write_data)->Apply(store_shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_write_data_locked)->Arg(0)->Arg(1)->ArgName("locked")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_design_floor)->Apply(store_shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_append)->Apply(store_shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fstatat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_parse_xml)->Arg(2048)->Arg(65536)->ArgName("settings")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reload_limits)->Arg(2048)->Arg(65536)->ArgName("settings")->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_find_latest_file)->Arg(4)->Arg(40)->Arg(400)->ArgName("files")->Unit(
    benchmark::kMicrosecond);

// Keeps each run's time per iteration (the median when repeated), for the
// ratio table printed after the run.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    // Colour is used only when standard output is a terminal, which keeps escape codes out of
    // redirected output.
    ratio_reporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            // Once a median has been seen, single repetitions are ignored for the rest of the run,
            // so they cannot stand in for a median.
            if (!aggregate && seen_aggregates_) continue;
            // run_name carries no aggregate suffix, so a median replaces the single time stored
            // earlier under the same key.
            std::string name = run.run_name.str();
            times_[name] = run.GetAdjustedRealTime();  // in the benchmark's unit (µs)
            if (aggregate) seen_aggregates_ = true;
        }
    }

    void print_ratios() const {
        printf("\n%-42s %10s %10s %10s %8s %8s\n", "store (modules/files/settings)", "record us",
               "floor us", "bare us", "x floor", "x bare");
        for (const auto& [name, record] : times_) {
            // The trailing slash keeps out BM_write_data_locked, which has an underscore at that
            // place.
            const std::string head = "BM_write_data/";
            if (name.compare(0, head.size(), head) != 0) continue;
            // What remains, such as modules:25/files:4/settings:2048, is the part the three
            // benchmarks' names share.
            std::string shape = name.substr(head.size());
            auto floor = times_.find("BM_design_floor/" + shape);
            auto bare = times_.find("BM_bare_append/" + shape);
            // A command-line filter may have left out one of the floors; such a shape gets no row.
            if (floor == times_.end() || bare == times_.end()) continue;
            // The ratios are record time over floor time: 120 us against a floor of 60 us prints
            // 2.00.
            printf("%-42s %10.1f %10.1f %10.1f %8.2f %8.1f\n", shape.c_str(), record,
                   floor->second, bare->second, record / floor->second, record / bare->second);
        }
    }

  private:
    std::map<std::string, double> times_;
    bool seen_aggregates_ = false;
};

}  // namespace
}  // namespace korvane_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
    // stops the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    korvane_bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which fills the reporter's times.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
