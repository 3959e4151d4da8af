// The append lock of a record file: an exclusive flock that every writer
// of the library holds for as long as it appends to the file, from before
// it reads the file's tail until its record is written.
//
// A writer killed inside a record (the low-memory killer's SIGKILL) leaves
// the file ending without the record's terminator. A record appended there
// would read as the rest of the cut one, so it is closed first:
//
//   ...\r\nrecord A, cut here                 the cut record
//   ...\r\nrecord A, cut here\r\nrecord B\r\n  B opens with CR LF of its own
//
// Only a record whose writer is gone is closed. A writer holds the lock
// while it writes, and the kernel drops the lock with the last descriptor
// of a killed writer's file: a tail read under the lock that ends inside
// a record was left by a writer that is gone. A record being written (by
// a writer preempted inside its write, on a starved core) shows the same
// tail, but its writer holds the lock, and nothing is ever appended while
// another holds it: neither a terminator of ours inside its record, nor a
// record of ours between its pieces.
//
// Any process that can open the file can hold its lock for good (or a
// writer stopped inside its write). A record waits for the lock of the
// file it chose for APPEND_LOCK_WAIT_MS, then starts a new file; the file
// is remembered, and its lock is not waited for again. A record whose new
// file is that same file (one named in this very second) waits for its
// lock up to APPEND_LOCK_LONG_WAIT_MS, and is refused after that.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace korvane {

inline constexpr int APPEND_LOCK_WAIT_MS = 100;
inline constexpr int APPEND_LOCK_LONG_WAIT_MS = 2000;

// Takes the lock when no other holds it; never waits.
bool try_append_lock(int fd);

enum class lock_wait {
    unless_remembered,  // APPEND_LOCK_WAIT_MS, and not for a file remembered
    long_wait,          // APPEND_LOCK_LONG_WAIT_MS, remembered or not
};

// Waits for the lock of the open file `st` describes; false, and the file
// is remembered, when another held it throughout.
bool wait_for_append_lock(int fd, const struct stat& st, lock_wait how);

// Let go explicitly: a child another thread forks meanwhile shares the
// open file, and would hold the lock for as long as it lives.
void let_go_append_lock(int fd);

// The file whose lock the calling thread holds for a record of its own.
// A record made from a signal handler that interrupted that record (or in
// the child such a handler forked) finds the lock held by a call that
// cannot go on before it returns: it writes under that call's hold, as
// the interrupted call stands between two of its write calls. Marks are
// nested as the calls are: `mark_held` returns the mark it replaced, for
// `restore_held`.
bool is_held_by_this_thread(const struct stat& st);
uint64_t mark_held(const struct stat& st);
void restore_held(uint64_t previous);

// Whether a file of `size` bytes ends inside a record: it holds bytes and
// does not end in the record terminator. False when the tail cannot be
// read (the record is written as it is).
bool ends_inside_record(int fd, off_t size);

// Forgets the remembered files (the test variant, between tests: a new
// file may reuse an inode number).
void forget_stuck_locks();

}  // namespace korvane
