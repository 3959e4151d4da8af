#include "output/pager.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/retry_eintr.h"

namespace plog {

pager_choice choose_pager() {
    const char* command = getenv("PAGER");
    if (command && command[0] != '\0') return {command, false};
    return {"less", true};
}

namespace {

// A PAGER the shell need not read: words without quotes, variables or
// other shell syntax, run directly, so that one that cannot be run is
// known before any output goes to it.
bool is_plain_command(const char* command) {
    for (const char* p = command; *p; ++p) {
        if (strchr("\"'\\$`;&|<>(){}*?[]~#\n", *p)) return false;
    }
    return true;
}

std::vector<std::string> words_of(const char* command) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = command;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return words;
}

// Runs the pager in the child; returns only when it cannot be run.
void exec_pager(const pager_choice& choice, bool at_end) {
    if (choice.use_less) setenv("LESS", "FRXK", 0);
    std::vector<std::string> words =
        choice.use_less ? std::vector<std::string>{"less"} : words_of(choice.command);
    if (!choice.use_less && !is_plain_command(choice.command)) {
        execl("/bin/sh", "sh", "-c", choice.command, static_cast<char*>(nullptr));
        return;
    }
    if (words.empty()) return;
    // -e: less starts at the end.
    const std::string& program = words[0];
    bool less = program == "less" ||
                (program.size() > 5 && program.compare(program.size() - 5, 5, "/less") == 0);
    if (at_end && less) {
        words.push_back("+G");
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
}

}  // namespace

void pager::start(bool at_end) {
    if (child_ > 0 || !isatty(STDOUT_FILENO)) return;
    pager_choice choice = choose_pager();
    // "cat" as the pager means none, as git and journalctl read it.
    if (strcmp(choice.command, "cat") == 0) return;
    int data[2], report[2];
    if (pipe2(data, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(data[0]);
        close(data[1]);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(data[0]);
        close(data[1]);
        close(report[0]);
        close(report[1]);
        return;
    }
    if (pid == 0) {
        // The pager reads the data pipe; an exec that fails tells the
        // parent through the report pipe, which exec closes otherwise.
        dup2(data[0], STDIN_FILENO);
        exec_pager(choice, at_end);
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(data[0]);
    close(report[1]);
    int error = 0;
    ssize_t n = korvane::retry_eintr([&] { return read(report[0], &error, sizeof error); });
    close(report[0]);
    if (n > 0) {
        close(data[1]);
        waitpid(pid, nullptr, 0);
        // No pager: output stays on the terminal.
        fprintf(stderr, "plog: the pager %s cannot be run (%s); writing to the terminal\n",
                choice.command, strerror(error));
        return;
    }
    saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(data[1], STDOUT_FILENO);
    close(data[1]);
    // The user quitting the pager early ends show quietly (EPIPE).
    signal(SIGPIPE, SIG_IGN);
    child_ = pid;
}

void pager::finish() {
    if (child_ <= 0) return;
    if (saved_stdout_ >= 0) {
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        saved_stdout_ = -1;
    }
    // The pager sees the end of its input once our copy is gone.
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
}

}  // namespace plog
