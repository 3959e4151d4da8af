// plog follow as a child, its standard output read line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvane_test {

class PlogFollower {
  public:
    explicit PlogFollower(const std::string& line) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            execl("/bin/sh", "sh", "-c", ("exec " + line).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~PlogFollower() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    PlogFollower(const PlogFollower&) = delete;
    PlogFollower& operator=(const PlogFollower&) = delete;

    // False when no pipe could be made for its output.
    bool started() const { return fd_ >= 0; }

    // The next line, or false after `seconds` (a bound for failure only).
    bool next_line(std::string* line, int seconds = 120) {
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                *line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, seconds * 1000) <= 0) return false;
            char buffer[65536];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Ready once a record written now comes through: writes one with
    // `write(round)` each round until follow prints a line that
    // `printed(line, round)` accepts (one written before follow watched is
    // never printed). Lines it printed before go to `passed`, when given.
    // False after 600 rounds of a second, a bound only a hang misses.
    template <typename Write, typename Printed>
    bool wait_until_following(Write write, Printed printed, std::vector<std::string>* passed = nullptr) {
        std::string line;
        for (int round = 0; round < 600; ++round) {
            write(round);
            while (next_line(&line, 1)) {
                if (printed(line, round)) return true;
                if (passed) passed->push_back(line);
            }
        }
        return false;
    }

    // Stops it as a user would; its exit status.
    int stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace korvane_test
