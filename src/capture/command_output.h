// A command run through the system shell with its standard output read
// through a pipe, as popen does, but with /dev/null as its standard input:
// a command must never read, or wait for, whatever the client's standard
// input holds.
#pragma once

#include <stdio.h>
#include <sys/types.h>

namespace korvane {

class command_output {
  public:
    // Starts `command`; stream() is null when it could not be started.
    explicit command_output(const char* command);
    command_output(const command_output&) = delete;
    command_output& operator=(const command_output&) = delete;
    // Closes the stream and waits for the command to end.
    ~command_output();

    FILE* stream() const { return stream_; }

  private:
    FILE* stream_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace korvane
