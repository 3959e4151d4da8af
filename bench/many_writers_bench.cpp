// Many writers at once: records per second and the time per call at its
// median and 99th percentile, for W writers (threads of one process, or
// processes of one thread each) writing into one module or each into a
// module of its own, in a store of 25 modules x 4 files.
//
//   many_writers_bench [--writers 1,4,16,64] [--records N] [--kinds threads,processes]
//                      [--modules one,distinct]
//
// Each writer makes N records (default 200) after all are ready; the
// rate counts every record over the time from the start to the last
// writer done. Prints one line per case.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "store_fixture.h"

namespace {

struct options {
    std::vector<int> writers = {1, 4, 16, 64};
    int records = 200;
    std::vector<std::string> kinds = {"threads", "processes"};
    std::vector<std::string> modules = {"one", "distinct"};
};

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One writer: its records, each call's time into `took`.
void run_writer(int writer, bool distinct, int records, int64_t* took) {
    char module[16];
    snprintf(module, sizeof module, "mod%02d", distinct ? writer : 0);
    char file_name[32];
    snprintf(file_name, sizeof file_name, "%s_bench", module);
    for (int i = 0; i < records; ++i) {
        int64_t start = now_ns();
        write_data(module, file_name, korvane_bench::RECORD_TEXT, 0);
        took[i] = now_ns() - start;
    }
}

// Runs one case; the calls' times land in `took` (shared with children).
double run_case(int writers, bool processes, bool distinct, int records, int64_t* took) {
    int go[2];
    if (pipe(go) != 0) abort();
    std::vector<pid_t> children;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        int64_t* mine = took + static_cast<size_t>(w) * records;
        auto body = [=] {
            char byte;
            while (read(go[0], &byte, 1) < 0) {
            }
            run_writer(w, distinct, records, mine);
        };
        if (!processes) {
            threads.emplace_back(body);
            continue;
        }
        pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            body();
            _exit(0);
        }
        children.push_back(child);
    }
    usleep(100 * 1000);  // every writer at its start
    int64_t start = now_ns();
    close(go[1]);  // go
    for (std::thread& t : threads) t.join();
    for (pid_t child : children) waitpid(child, nullptr, 0);
    double seconds = static_cast<double>(now_ns() - start) / 1e9;
    close(go[0]);
    return static_cast<double>(writers) * records / seconds;
}

double percentile_ms(std::vector<int64_t>& sorted, double p) {
    size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[i]) / 1e6;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

bool parse(int argc, char** argv, options* opt) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--writers") {
            opt->writers.clear();
            for (const std::string& w : split(value)) opt->writers.push_back(atoi(w.c_str()));
        } else if (arg == "--records") {
            opt->records = atoi(value.c_str());
        } else if (arg == "--kinds") {
            opt->kinds = split(value);
        } else if (arg == "--modules") {
            opt->modules = split(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && opt->records > 0;
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse(argc, argv, &opt)) {
        fprintf(stderr, "usage: %s [--writers 1,4,16,64] [--records N] [--kinds threads,processes]"
                        " [--modules one,distinct]\n", argv[0]);
        return 2;
    }
    printf("%-10s %-9s %7s %12s %9s %9s\n", "as", "modules", "writers", "records/s",
           "p50 ms", "p99 ms");
    for (const std::string& kind : opt.kinds) {
        for (const std::string& modules : opt.modules) {
            for (int writers : opt.writers) {
                korvane_bench::store_fixture store({25, 4, 2048});
                size_t count = static_cast<size_t>(writers) * opt.records;
                void* shared = mmap(nullptr, count * sizeof(int64_t), PROT_READ | PROT_WRITE,
                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                if (shared == MAP_FAILED) return 1;
                int64_t* took = static_cast<int64_t*>(shared);
                double rate = run_case(writers, kind == "processes", modules == "distinct",
                                       opt.records, took);
                std::vector<int64_t> sorted(took, took + count);
                std::sort(sorted.begin(), sorted.end());
                printf("%-10s %-9s %7d %12.0f %9.2f %9.2f\n", kind.c_str(), modules.c_str(), writers,
                       rate, percentile_ms(sorted, 0.50), percentile_ms(sorted, 0.99));
                fflush(stdout);
                munmap(shared, count * sizeof(int64_t));
            }
        }
    }
    return 0;
}
