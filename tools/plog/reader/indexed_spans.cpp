/*
 * Answers a file's oldest and newest record times from the saved index while its entry still fits
 * the file, and otherwise builds a new entry from the records the caller feeds in. load() has to
 * come first: it fills the index that span() searches and opens the directory that save() writes
 * to. span() and end() both note the file in read_, by which save() keeps old entries.
 */
#include "reader/indexed_spans.h"

#include <algorithm>
#include <tuple>

#include "reader/store_index_io.h"

namespace plog {

bool indexed_spans::load(int root_fd) {
    return open_store_index(root_fd, &dir_, &root_, &index_);
}

bool indexed_spans::span(const std::string& module, const std::string& name, int fd, const struct stat& st,
                         record_span* out) {
    const index_entry* e = find_entry(index_, module, name);
    if (!e || fit_of(*e, stamp_of(st), times_of_file(name, st).first) != index_fit::same ||
        !index_holds_file(fd, *e)) {
        return false;
    }
    *out = record_span();
    // An entry without records is believed only when it reaches the file's full size; otherwise
    // unread bytes would pass for an empty file.
    if (e->records + e->tail_records == 0) {
        if (e->end != e->stamp.size || e->tail_end != 0) return false;  // not read whole
    } else if (!exact_span(*e, &out->oldest, &out->newest)) {
        return false;
    } else {
        out->any = true;
    }
    read_.emplace(module, name);
    return true;
}

void indexed_spans::begin(const std::string& module, const std::string& name, const struct stat& st) {
    builder_.begin_fresh(module, name, stamp_of(st), times_of_file(name, st).first,
                         static_cast<uint64_t>(st.st_size));
}

void indexed_spans::add(const record_entry& entry) {
    builder_.add(entry.offset, entry.bytes, entry.time, entry.source, entry.view.cut);
}

void indexed_spans::end() {
    const index_entry& e = builder_.entry();
    learnt_.push_back(e);
    read_.emplace(e.module, e.file);
}

void indexed_spans::save(const store_walk& walk) {
    // A run that learnt nothing writes nothing, so entries of removed files stay until a later run
    // learns something.
    if (!dir_.valid() || learnt_.empty()) return;
    auto by_name = [](const index_entry& a, const index_entry& b) {
        return std::tie(a.module, a.file) < std::tie(b.module, b.file);
    };
    std::sort(learnt_.begin(), learnt_.end(), by_name);
    store_index next;
    next.root = root_;
    next.entries = learnt_;
    for (const index_entry& e : index_.entries) {
        // The new entry takes the old one's place; this search relies on learnt_ being sorted by
        // the same pair.
        if (std::binary_search(learnt_.begin(), learnt_.end(), e, by_name)) continue;
        // Found, or not read this time while its file may still be there.
        const walked_module* m = walk.module(e.module);
        if (read_.count({e.module, e.file}) || !m || !m->listed || walk.holds_file(e.module, e.file)) {
            next.entries.push_back(e);
        }
    }
    std::sort(next.entries.begin(), next.entries.end(), by_name);
    save_store_index(dir_.get(), next);
}

}  // namespace plog
