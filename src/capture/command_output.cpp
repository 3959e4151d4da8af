#include "capture/command_output.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace korvane {
namespace {

// The shell popen uses on each platform (bionic's and glibc's _PATH_BSHELL,
// whose header this project's own paths.h shadows).
#if defined(__ANDROID__)
constexpr char SHELL[] = "/system/bin/sh";
#else
constexpr char SHELL[] = "/bin/sh";
#endif

// In the child: only calls that are safe after a fork in a threaded
// process. The output end goes to 1 first, as a pipe end may itself be 0
// when the client has closed its standard input.
[[noreturn]] void run_child(int output_end, const char* command) {
    if (output_end == STDOUT_FILENO) {
        if (fcntl(output_end, F_SETFD, 0) != 0) _exit(127);
    } else if (dup2(output_end, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) _exit(127);
    if (null_fd == STDIN_FILENO) {
        if (fcntl(null_fd, F_SETFD, 0) != 0) _exit(127);
    } else if (dup2(null_fd, STDIN_FILENO) < 0) {
        _exit(127);
    }
    execl(SHELL, "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
}

}  // namespace

command_output::command_output(const char* command) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    unique_fd read_end(ends[0]);
    unique_fd write_end(ends[1]);
    pid_t pid = fork();
    if (pid == 0) run_child(write_end.get(), command);
    if (pid < 0) return;
    write_end.reset();
    pid_ = pid;
    stream_ = fdopen(read_end.get(), "r");
    if (stream_) static_cast<void>(read_end.release());  // the stream owns it now
}

command_output::~command_output() {
    if (stream_) fclose(stream_);
    if (pid_ > 0) {
        int status;
        retry_eintr([&] { return waitpid(pid_, &status, 0); });
    }
}

}  // namespace korvane
