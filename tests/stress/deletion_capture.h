// Keeps what the quota passes delete during a stress run. The stress
// program defines unlink and unlinkat itself, so every deletion of a
// regular file that the library makes in a writer process passes through
// here: the file is moved into a holding directory outside the store (one
// atomic step, so the name vanishes just as with unlink), opened, sent with
// its old path over a socket to the monitor, which holds it to the end of
// the run, and then unlinked for good. The records of a deleted file stay
// readable that way, and "reported written, then taken by a quota pass" can
// be told from "reported written and lost".
#pragma once

#include <string>

namespace korvane_stress {

// From now on, this process captures every regular file it unlinks: moved
// to `holding_dir_fd` (on the store's file system), sent to `socket_fd`
// (one end of an AF_UNIX datagram socket pair).
void capture_deletions_to(int socket_fd, int holding_dir_fd);

// Receives one descriptor sent by a capturing process, and the path the
// file had in the store; -1 when none is waiting, -2 (after a message on
// standard error) when one was lost.
int receive_captured(int socket_fd, std::string* path);

}  // namespace korvane_stress
