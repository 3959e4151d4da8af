/*
 * Finds the newest records without reading every file whole. choose() takes a cut time from the
 * indexed entries, place() turns it into a start offset for each opened file, and seen() checks
 * what is read there against the index while the file's new entry grows. Files are known by their
 * position in the order of add_file(), so all are added before choose(). Their entry pointers lead
 * into index_, which must stay unchanged until save() has merged old and new entries.
 */
#include "reader/indexed_tail.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>

#include "platform/retry_eintr.h"
#include "reader/store_index_io.h"

namespace plog {
namespace {

bool same_file(const index_entry& a, const index_entry& b) {
    return a.module == b.module && a.file == b.file;
}

}  // namespace

bool indexed_tail::load(int root_fd) {
    return open_store_index(root_fd, &dir_, &root_, &index_);
}

void indexed_tail::add_file(const std::string& module, const std::string& name, const struct stat* st,
                            uint64_t limit) {
    files_.emplace_back();
    file& f = files_.back();
    f.module = module;
    f.name = name;
    f.limit = limit;
    const index_entry* e = find_entry(index_, module, name);
    f.known = e != nullptr;
    // A first sieve on the status alone: place() tests again with the opened file, which may have
    // changed since.
    if (e && st && S_ISREG(st->st_mode) &&
        fit_of(*e, stamp_of(*st), times_of_file(name, *st).first) != index_fit::stale) {
        f.entry = e;
    }
}

void indexed_tail::choose(uint64_t wanted) {
    std::vector<const index_entry*> entries;
    std::vector<uint64_t> limits;
    for (const file& f : files_) {
        if (!f.entry) continue;
        entries.push_back(f.entry);
        limits.push_back(f.limit);
    }
    // Without a wanted count the cut stays NO_CUT, which also keeps seen() from passing over any
    // record.
    cut_ = wanted > 0 ? choose_cut(entries, limits, wanted) : NO_CUT;
}

void indexed_tail::begin_fresh(file& f, const struct stat& st, local_seconds first_time) {
    f.entry = nullptr;
    f.exact = false;
    f.check_first = false;
    f.before_cut = cut_ != NO_CUT;
    // The new entry must not cover bytes past the limit: a file of 5000 bytes with a limit of 4096
    // is indexed as 4096.
    uint64_t visible = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), f.limit);
    f.builder.begin_fresh(f.module, f.name, stamp_of(st), first_time, visible);
}

bool indexed_tail::place(size_t i, int fd, const struct stat& st, uint64_t* offset, file_times* times) {
    file& f = files_[i];
    file_stamp stamp = stamp_of(st);
    const index_entry* e = f.entry;
    index_fit fit = e ? fit_of(*e, stamp, times->first) : index_fit::stale;
    // A missing entry counts as stale, so the test stops before `e` is dereferenced.
    if (fit == index_fit::stale || !index_holds_file(fd, *e)) {
        begin_fresh(f, st, times->first);
        *offset = 0;
        return true;
    }
    // The entry's count holds only for an unchanged file that is read to its end; growth or a
    // lower limit makes it inexact.
    f.exact = fit == index_fit::same && f.limit >= stamp.size && exact_records_from(*e, cut_, &f.exact_count);
    f.before_cut = cut_ != NO_CUT;
    f.builder.begin_after(*e, stamp, std::min<uint64_t>(stamp.size, f.limit));
    const index_step* step = step_at(*e, cut_);
    if (step) {
        if (step->offset >= f.limit) return gives_none(i), false;
        *offset = step->offset;
        f.check_first = true;
        f.expect_offset = step->offset;
        f.expect_time = step->time;
        return true;
    }
    // None of its indexed records reaches the cut: only what came after.
    if (e->end >= f.limit) return gives_none(i), false;
    *offset = e->end;
    // A record here without a header follows the last indexed one, so it takes on that record's
    // time, not the file's first.
    times->first = e->last_time;
    times->first_source = e->last_source;
    return true;
}

indexed_tail::verdict indexed_tail::seen(size_t i, const record_entry& entry, bool selected) {
    file& f = files_[i];
    if (f.check_first) {
        f.check_first = false;
        // Tested before the builder gets the record, so a wrong entry is never extended;
        // restarted() then begins a fresh one.
        if (entry.offset != f.expect_offset || entry.time != f.expect_time) return verdict::restart;
    }
    f.builder.add(entry.offset, entry.bytes, entry.time, entry.source, entry.view.cut);
    // Before the first selected record from the cut on, records belong to
    // runs that started before it.
    if (f.before_cut && selected) {
        // With a cut of 100, selected records at 90, 100 and 97 give pass, take, take: once one
        // reaches the cut, later ones stay even with a lower time.
        if (entry.time < cut_) return verdict::pass;
        f.before_cut = false;
    }
    return verdict::take;
}

void indexed_tail::restarted(size_t i, const struct stat& st) {
    begin_fresh(files_[i], st, times_of_file(files_[i].name, st).first);
}

void indexed_tail::gives_none(size_t i) {
    files_[i].exact = true;
    files_[i].exact_count = 0;
}

void indexed_tail::live(size_t i) {
    file& f = files_[i];
    if (!f.entry || !f.entry->tail_closed) f.exact = false;
}

bool indexed_tail::exact_total(uint64_t* count) const {
    *count = 0;
    for (const file& f : files_) {
        // On false, `count` holds only the sum of the files before this one.
        if (!f.exact) return false;
        *count += f.exact_count;
    }
    return true;
}

void indexed_tail::save(const store_walk& walk, bool scoped) {
    if (!dir_.valid()) return;
    store_index next;
    next.root = root_;
    bool changed = false;
    for (const file& f : files_) {
        if (f.builder.grew()) {
            next.entries.push_back(f.builder.entry());
            changed = true;
        } else if (f.entry) {
            next.entries.push_back(*f.entry);
        } else {
            changed = changed || f.known;  // no longer true of its file
        }
    }
    // What this run did not read stays while its file may still be there.
    std::set<std::pair<std::string_view, std::string_view>> read;
    for (const file& f : files_) read.emplace(f.module, f.name);
    for (const index_entry& e : index_.entries) {
        if (read.count({e.module, e.file})) continue;
        const walked_module* m = walk.module(e.module);
        // A scoped run drops no entry it did not read, whatever the walk says.
        if (scoped || !m || !m->listed || walk.holds_file(e.module, e.file)) {
            next.entries.push_back(e);
        } else {
            changed = true;
        }
    }
    if (!changed) return;
    std::sort(next.entries.begin(), next.entries.end(), [](const index_entry& a, const index_entry& b) {
        return std::tie(a.module, a.file) < std::tie(b.module, b.file);
    });
    // unique() drops only neighbours, hence the sort before it.
    next.entries.erase(std::unique(next.entries.begin(), next.entries.end(), same_file), next.entries.end());
    save_store_index(dir_.get(), next);
}

}  // namespace plog
