// plog_testing run as a user runs it, over a test's own store: the exit
// status, standard output and standard error of one command line.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/test_root.h"

namespace korvane_test {

struct PlogOutcome {
    int status;
    std::string out;
    std::string err;
};

// The shell words that start plog over `root` (PLOG_RUNNER and
// PLOG_TESTING come from the test's build).
inline std::string plog_command_line(const TestRoot& root, const std::string& arguments) {
    // Its own cache too: the index of the store is kept there.
    return "env KORVANE_TEST_ROOT='" + root.prefix() + "' XDG_CACHE_HOME='" + root.prefix() +
           "/cache' " PLOG_RUNNER " '" PLOG_TESTING "' " + arguments;
}

// Runs plog with `arguments` (shell words) behind `wrapper`: shell text put
// in front of the command line (a limit, a privilege drop, a job beside it);
// its standard input is the file `input` names.
inline PlogOutcome run_plog_wrapped(const TestRoot& root, const std::string& wrapper,
                                    const std::string& arguments,
                                    const std::string& input = "/dev/null") {
    std::string err_file = root.path("/plog_stderr");
    std::string line = wrapper + " " + plog_command_line(root, arguments) + " 2>'" + err_file +
                       "' <'" + input + "'";
    PlogOutcome outcome{-1, "", ""};
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return outcome;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = read_text(err_file);
    return outcome;
}

// Runs plog with `arguments` (shell words), `environment` (NAME=value
// words) going into env.
inline PlogOutcome run_plog(const TestRoot& root, const std::string& arguments,
                            const std::string& environment = "") {
    return run_plog_wrapped(root, environment.empty() ? "" : "env " + environment, arguments);
}

// Runs plog with `arguments` (shell words), `text` on its standard input.
inline PlogOutcome run_plog_fed(const TestRoot& root, const std::string& arguments,
                                const std::string& text) {
    std::string input = root.path("/plog_stdin");
    write_text(input, text);
    return run_plog_wrapped(root, "", arguments, input);
}

// The lines of `out`, without their newlines.
inline std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace korvane_test
