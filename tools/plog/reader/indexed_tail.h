// How the reader core reads only the newest records of a store (-n, -e,
// follow's first records): with the store's index (store_index.h) it picks
// a time from which the files hold enough records, starts each trusted
// file at its first record that reaches that time, passes over what
// belongs to earlier runs, and indexes what it reads of files the index
// does not cover (new, grown or changed ones), saving the index at the end.
// Files it cannot trust are read from their start; the records handed on
// are exactly a full read's from the cut on.
//
//   indexed_tail tail;
//   tail.load(root_fd);                       // false: read as without it
//   tail.add_file(module, name, &st, limit);  // each file, in merge order
//   tail.choose(wanted);
//   tail.place(i, fd, st, &offset, &times);   // when file i is opened
//   tail.seen(i, entry, selected);            // each record it reads
//   tail.save(walk, scoped);
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "reader/record_reader.h"
#include "reader/store_index.h"
#include "reader/store_walk.h"

namespace plog {

class indexed_tail {
  public:
    // Opens the index directory and reads the store's index; false when
    // there is no index directory to be had (nothing is read or saved).
    bool load(int root_fd);

    // The next file, in the merge's order; `st` its status read without
    // opening it (null when it cannot be read), `limit` where its reading
    // stops.
    void add_file(const std::string& module, const std::string& name, const struct stat* st,
                  uint64_t limit);

    // Picks the cut: the latest time from which the trusted files hold at
    // least `wanted` records (NO_CUT when they hold fewer).
    void choose(uint64_t wanted);
    local_seconds cut() const { return cut_; }

    // Where file `i`, opened with status `st` at `fd`, is read from, and
    // how records there without a header are dated; false when it holds
    // nothing from the cut on (it need not be read).
    bool place(size_t i, int fd, const struct stat& st, uint64_t* offset, file_times* times);

    enum class verdict {
        take,     // as the selection says
        pass,     // part of a run before the cut: not handed on
        restart,  // the index lied about this file: read it from its start
    };
    verdict seen(size_t i, const record_entry& entry, bool selected);

    // File `i` is read again from its start, with status `st`.
    void restarted(size_t i, const struct stat& st);

    // File `i` gives no record (gone, or nothing from the cut on).
    void gives_none(size_t i);
    // File `i` may still be written: an open last record is held back,
    // so its count is exact only where its last record was closed.
    void live(size_t i);

    // How many records all files give from the cut on, when every file's
    // entry tells exactly (the selection takes every record); false when
    // any cannot.
    bool exact_total(uint64_t* count) const;

    // Replaces the index with what was learnt, where it changed.
    void save(const store_walk& walk, bool scoped);

  private:
    struct file {
        std::string module;
        std::string name;
        uint64_t limit = UINT64_MAX;
        const index_entry* entry = nullptr;  // trusted so far
        bool known = false;                  // an entry was found for it
        bool before_cut = false;
        bool exact = false;        // it gives exactly `exact_count` records
        uint64_t exact_count = 0;
        bool check_first = false;  // the first record read must be the step's
        uint64_t expect_offset = 0;
        local_seconds expect_time = 0;
        index_builder builder;
    };

    void begin_fresh(file& f, const struct stat& st, local_seconds first_time);

    korvane::unique_fd dir_;
    std::string root_;
    store_index index_;
    std::vector<file> files_;
    local_seconds cut_ = NO_CUT;
};

}  // namespace plog
