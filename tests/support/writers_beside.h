// Runs writer threads while another process disturbs the store, and
// collects what the writers got and what the library logged meanwhile.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_fd.h"

namespace korvane_test {

struct writers_outcome {
    std::vector<int> results;  // writer w, record s at w * records + s
    std::vector<std::string> messages;
};

// `disturb` runs in a forked process until the writers are done (it never
// returns); `write_one(w, s)` writes record s of writer w.
inline writers_outcome run_writers_beside(const std::function<void()>& disturb, uint32_t writers,
                                          uint32_t records,
                                          const std::function<int(uint32_t, uint32_t)>& write_one) {
    writers_outcome outcome;
    outcome.results.resize(static_cast<size_t>(writers) * records);
    LogCapture log;
    pid_t disturber = fork();
    if (disturber == 0) {
        disturb();
        _exit(0);
    }
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (uint32_t s = 0; s < records; ++s) outcome.results[w * records + s] = write_one(w, s);
        });
    }
    for (std::thread& t : threads) t.join();
    kill(disturber, SIGKILL);
    waitpid(disturber, nullptr, 0);
    outcome.messages = log.messages();
    return outcome;
}

}  // namespace korvane_test
