// Messages for the client's standard output, written so that they can
// never hurt the client: standard output may be a pipe nobody reads (the
// write would raise SIGPIPE and kill it), one nobody drains (the write
// would block for good) or a terminal stopped by its user.
#pragma once

#include <stddef.h>

namespace korvane {

// Writes `text` to file descriptor 1 in one write call, or drops it. It
// never blocks, never raises SIGPIPE (not even a pending one) and leaves
// the descriptor's flags and the client's stdio buffer untouched. A text
// of up to PIPE_BUF bytes is written whole or not at all. True when
// written.
bool write_console_message(const char* text, size_t length);

}  // namespace korvane
