// A command run through the system shell with its standard output read
// through a pipe, as popen does, but started clean and read to its end
// whatever the client does with signals:
//
//   - standard input is /dev/null: a command must never read, or wait for,
//     whatever the client's standard input holds; standard error is
//     /dev/null too when the client has closed its own;
//   - the shell starts with no signal blocked and every signal at its
//     default action, whatever the calling thread blocks or the client
//     ignores;
//   - a signal that interrupts the reading never ends it;
//   - once the shell has exited, output is read for OUTPUT_GRACE_MS more
//     (by the monotonic clock, whatever the amount); then the pipe is
//     closed, so that a process left running in the background cannot hold
//     the caller. When no process holds the pipe any longer, what it still
//     holds is read to its end.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "platform/unique_fd.h"

namespace korvane {

// How long output is still taken after the shell has exited.
inline constexpr int OUTPUT_GRACE_MS = 200;

class command_output {
  public:
    // Starts `command`; started() is false when it could not be started.
    explicit command_output(const char* command);
    command_output(const command_output&) = delete;
    command_output& operator=(const command_output&) = delete;
    // Closes the pipe and waits for the shell to end.
    ~command_output();

    bool started() const { return pipe_.valid(); }

    // The next piece of output, cut as fgets cuts it into a buffer of
    // `capacity` bytes: up to and including a line feed, at most
    // capacity - 1 bytes, zero-terminated. False at the end of the output.
    bool next_piece(char* out, size_t capacity);

  private:
    // Reads more into pending_; false when no more output is to be taken.
    bool fill();
    bool shell_has_ended();

    unique_fd pipe_;
    pid_t pid_ = -1;
    bool reaped_ = false;    // the shell has ended (and cannot be waited for again)
    bool finished_ = false;  // no more output is to be taken
    int64_t grace_end_ms_ = 0;  // when the grace period ends, once the shell has ended
    char pending_[1024];
    size_t pending_len_ = 0;
};

}  // namespace korvane
