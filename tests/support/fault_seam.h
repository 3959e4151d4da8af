// A seam for the faults no real file system produces on demand: a status
// reading that fails on an open descriptor, an ftruncate that fails, a
// write that stores nothing or only part of what it was given; and for the
// moments no race brings on demand: something run while the library is
// inside a call on one of its files (so, with that file open).
//
// The test program's own definitions of fstat, ftruncate, writev, write,
// pwrite and read take the place of the C library's for all code linked into
// it, the library under test included (as the stress program does with
// unlink). While a FaultSeam lives, the calls on regular files directly
// inside its directory are counted per kind, and the n-th of a kind does
// what its fault says; every other call is the C library's own.
#pragma once

#include <string>
#include <vector>

namespace korvane_test {

enum class seam_call { fstat, ftruncate, writev, write, pwrite, read };

enum class seam_effect {
    fail,        // returns -1 with errno `value`, doing nothing
    store_none,  // a write call that returns 0, doing nothing
    store_part,  // a write call that stores at most `value` bytes, for real
    run_first,   // runs `run`, then makes the call as it was asked
};

struct seam_fault {
    seam_call call;
    int nth;  // 1: the first call of that kind on a file of the directory
    seam_effect effect;
    long value;
    void (*run)() = nullptr;  // for run_first
};

inline seam_fault fail_nth(seam_call call, int nth, int error) {
    return {call, nth, seam_effect::fail, error};
}
inline seam_fault store_none_nth(seam_call call, int nth) {
    return {call, nth, seam_effect::store_none, 0};
}
inline seam_fault store_part_nth(seam_call call, int nth, long bytes) {
    return {call, nth, seam_effect::store_part, bytes};
}
// `run` must not call into the library's settings lookup when the call is
// the lookup's own read (its lock is held then).
inline seam_fault run_before_nth(seam_call call, int nth, void (*run)()) {
    return {call, nth, seam_effect::run_first, 0, run};
}

const char* seam_call_name(seam_call call);

// One seam at a time in a process.
class FaultSeam {
  public:
    FaultSeam(const std::string& dir, std::vector<seam_fault> faults);
    ~FaultSeam();
    FaultSeam(const FaultSeam&) = delete;
    FaultSeam& operator=(const FaultSeam&) = delete;

    // Calls of `call` on files of the directory so far.
    int calls(seam_call call) const;
    // The faults whose call never came, described; empty when all came.
    std::string unfired() const;
};

}  // namespace korvane_test
