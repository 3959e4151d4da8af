// status --json's span of record times per file, from the store's index
// (store_index.h) where the index holds the file whole and unchanged;
// files it does not hold are read by the caller, whose records are indexed
// as they come, and the index is saved at the end.
//
//   indexed_spans spans;
//   bool indexed = spans.load(root_fd);
//   if (indexed && spans.span(module, name, fd, st, &span)) ...;  // no reading
//   else { spans.begin(module, name, st); ... spans.add(entry); ... spans.end(); }
//   spans.save(walk);
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "reader/record_reader.h"
#include "reader/store_index.h"
#include "reader/store_walk.h"

namespace plog {

struct record_span {
    bool any = false;  // the file holds a record
    local_seconds oldest = 0;
    local_seconds newest = 0;
};

class indexed_spans {
  public:
    // False when there is no index directory to be had.
    bool load(int root_fd);

    // The span of the file open at `fd` (status `st`) from the index;
    // false when the index cannot tell it.
    bool span(const std::string& module, const std::string& name, int fd, const struct stat& st,
              record_span* out);

    // A file read whole, record by record in file order.
    void begin(const std::string& module, const std::string& name, const struct stat& st);
    void add(const record_entry& entry);
    void end();

    // Replaces the index with what was learnt, where it changed.
    void save(const store_walk& walk);

  private:
    korvane::unique_fd dir_;
    std::string root_;
    store_index index_;
    index_builder builder_;
    std::vector<index_entry> learnt_;
    std::set<std::pair<std::string, std::string>> read_;  // learnt or found
};

}  // namespace plog
