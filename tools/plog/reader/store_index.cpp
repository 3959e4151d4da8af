#include "reader/store_index.h"

#include <string.h>

#include <algorithm>
#include <tuple>

#include "reader/record_parse.h"

namespace plog {
namespace {

// "PLOGIDX" and a format number: a cache written by another layout is
// read as no index.
constexpr char MAGIC[8] = {'P', 'L', 'O', 'G', 'I', 'D', 'X', '2'};

// Names longer than a directory entry can be are no record files.
constexpr uint64_t NAME_MAX_BYTES = 4096;

uint64_t fnv1a(std::string_view bytes, uint64_t hash = 1469598103934665603ull) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The index's own check, eight bytes a step (an index of a million
// records' store is read on every -n): each step a bijection of the
// state, so any one changed byte changes the result.
uint64_t word_hash(std::string_view bytes) {
    uint64_t hash = 0x9e3779b97f4a7c15ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        memcpy(&word, bytes.data() + i, sizeof word);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    }
    return fnv1a(bytes.substr(i), hash);
}

// The bytes are this machine's own cache: native byte order and sizes,
// checked by the magic and the hash at the end.
template <typename T>
void put(std::string* out, T value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string* out, const std::string& text) {
    put<uint64_t>(out, text.size());
    out->append(text);
}

struct byte_reader {
    std::string_view data;
    bool ok = true;

    template <typename T>
    T take() {
        T value{};
        if (data.size() < sizeof value) {
            ok = false;
            return value;
        }
        memcpy(&value, data.data(), sizeof value);
        data.remove_prefix(sizeof value);
        return value;
    }

    std::string take_text() {
        uint64_t size = take<uint64_t>();
        if (!ok || size > NAME_MAX_BYTES || size > data.size()) {
            ok = false;
            return std::string();
        }
        std::string text(data.substr(0, size));
        data.remove_prefix(size);
        return text;
    }
};

void put_entry(std::string* out, const index_entry& e) {
    put_text(out, e.module);
    put_text(out, e.file);
    put(out, e.stamp);
    put(out, e.first_time);
    put(out, e.end);
    put(out, e.records);
    put(out, e.last_offset);
    put(out, e.last_hash);
    put(out, e.last_time);
    put<uint8_t>(out, static_cast<uint8_t>(e.last_source));
    put(out, e.oldest);
    put(out, e.newest);
    put(out, e.tail_records);
    put(out, e.tail_end);
    put(out, e.tail_oldest);
    put(out, e.tail_newest);
    put<uint8_t>(out, e.tail_closed ? 1 : 0);
    put<uint64_t>(out, e.steps.size());
    for (const index_step& s : e.steps) put(out, s);
}

// Whether the steps are what a builder makes: places and counts rising,
// times rising, all within the indexed records.
bool steps_hold(const index_entry& e) {
    for (size_t i = 0; i < e.steps.size(); ++i) {
        const index_step& s = e.steps[i];
        if (s.offset >= e.end || s.ordinal >= e.records) return false;
        if (i == 0 && (s.offset != 0 || s.ordinal != 0)) return false;
        if (i > 0) {
            const index_step& p = e.steps[i - 1];
            if (s.offset <= p.offset || s.ordinal <= p.ordinal || s.time <= p.time) return false;
        }
    }
    if (e.tail_end != 0 && e.tail_end < e.end) return false;
    return e.records == 0 ? e.steps.empty() && e.end == 0 : !e.steps.empty() && e.last_offset < e.end;
}

bool take_entry(byte_reader* in, index_entry* e) {
    e->module = in->take_text();
    e->file = in->take_text();
    e->stamp = in->take<file_stamp>();
    e->first_time = in->take<local_seconds>();
    e->end = in->take<uint64_t>();
    e->records = in->take<uint64_t>();
    e->last_offset = in->take<uint64_t>();
    e->last_hash = in->take<uint64_t>();
    e->last_time = in->take<local_seconds>();
    uint8_t source = in->take<uint8_t>();
    e->oldest = in->take<local_seconds>();
    e->newest = in->take<local_seconds>();
    e->tail_records = in->take<uint64_t>();
    e->tail_end = in->take<uint64_t>();
    e->tail_oldest = in->take<local_seconds>();
    e->tail_newest = in->take<local_seconds>();
    uint8_t closed = in->take<uint8_t>();
    e->tail_closed = closed == 1;
    uint64_t steps = in->take<uint64_t>();
    if (!in->ok || source > static_cast<uint8_t>(time_source::arrival) || closed > 1 ||
        steps > in->data.size() / sizeof(index_step)) {
        return false;
    }
    e->last_source = static_cast<time_source>(source);
    e->steps.resize(static_cast<size_t>(steps));
    if (steps > 0) memcpy(e->steps.data(), in->data.data(), steps * sizeof(index_step));
    in->data.remove_prefix(steps * sizeof(index_step));
    return steps_hold(*e);
}

}  // namespace

file_stamp stamp_of(const struct stat& st) {
    file_stamp s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<uint64_t>(st.st_size);
    s.modified_s = st.st_mtim.tv_sec;
    s.modified_ns = st.st_mtim.tv_nsec;
    s.changed_s = st.st_ctim.tv_sec;
    s.changed_ns = st.st_ctim.tv_nsec;
    return s;
}

index_fit fit_of(const index_entry& entry, const file_stamp& now, local_seconds first_time) {
    const file_stamp& was = entry.stamp;
    if (now.device != was.device || now.inode != was.inode || first_time != entry.first_time ||
        now.size < entry.end) {
        return index_fit::stale;
    }
    if (now.size == was.size && now.modified_s == was.modified_s && now.modified_ns == was.modified_ns &&
        now.changed_s == was.changed_s && now.changed_ns == was.changed_ns) {
        return index_fit::same;
    }
    // Grown: what was indexed can still be there, as an appending writer
    // leaves it. Anything else (rewritten, cut short) is read again.
    return now.size > was.size ? index_fit::appended : index_fit::stale;
}

const index_entry* find_entry(const store_index& index, std::string_view module, std::string_view file) {
    auto it = std::lower_bound(index.entries.begin(), index.entries.end(), std::make_pair(module, file),
                               [](const index_entry& e, const std::pair<std::string_view, std::string_view>& k) {
                                   int c = std::string_view(e.module).compare(k.first);
                                   return c != 0 ? c < 0 : std::string_view(e.file) < k.second;
                               });
    if (it == index.entries.end() || it->module != module || it->file != file) return nullptr;
    return &*it;
}

const index_step* step_at(const index_entry& entry, local_seconds cut) {
    auto it = std::lower_bound(entry.steps.begin(), entry.steps.end(), cut,
                               [](const index_step& s, local_seconds t) { return s.time < t; });
    return it == entry.steps.end() ? nullptr : &*it;
}

uint64_t records_from(const index_entry& entry, local_seconds cut, uint64_t limit) {
    const index_step* from = step_at(entry, cut);
    if (!from) return 0;
    if (limit >= entry.end) return entry.records - from->ordinal;
    // Records from `from` up to the last step that starts before the limit
    // all end before it.
    auto last = std::lower_bound(entry.steps.begin(), entry.steps.end(), limit,
                                 [](const index_step& s, uint64_t l) { return s.offset < l; });
    if (last == entry.steps.begin()) return 0;
    --last;
    return last->ordinal > from->ordinal ? last->ordinal - from->ordinal : 0;
}

local_seconds choose_cut(const std::vector<const index_entry*>& files, const std::vector<uint64_t>& limits,
                         uint64_t wanted) {
    bool any = false;
    local_seconds low = 0, high = 0;
    for (const index_entry* e : files) {
        if (e->steps.empty()) continue;
        low = any ? std::min(low, e->steps.front().time) : e->steps.front().time;
        high = any ? std::max(high, e->steps.back().time) : e->steps.back().time;
        any = true;
    }
    auto count = [&](local_seconds cut) {
        uint64_t n = 0;
        for (size_t i = 0; i < files.size(); ++i) n += records_from(*files[i], cut, limits[i]);
        return n;
    };
    if (!any || count(low) < wanted) return NO_CUT;
    // The count falls as the cut moves later, in steps at the files' step
    // times: the latest time that still leaves enough is one of them.
    while (low < high) {
        // Halfway, rounded up, in unsigned steps: the times are the
        // index's, which may span the whole range.
        uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
        local_seconds mid = static_cast<local_seconds>(static_cast<uint64_t>(low) + span / 2 + span % 2);
        if (count(mid) >= wanted) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

uint64_t boundary_margin() { return 2 + TIME_TEXT_LENGTH + 2 + VERSION_MAX + 2 + 2; }

void index_builder::begin_fresh(const std::string& module, const std::string& file, const file_stamp& stamp,
                                local_seconds first_time, uint64_t visible_end) {
    index_entry fresh;
    fresh.module = module;
    fresh.file = file;
    fresh.first_time = first_time;
    begin_after(fresh, stamp, visible_end);
}

void index_builder::begin_after(const index_entry& earlier, const file_stamp& stamp, uint64_t visible_end) {
    entry_ = earlier;
    begun_records_ = earlier.records;
    begun_tail_records_ = earlier.tail_records;
    begun_tail_end_ = earlier.tail_end;
    entry_.stamp = stamp;
    entry_.tail_records = 0;
    entry_.tail_end = 0;  // not counted yet
    entry_.tail_closed = false;
    visible_end_ = visible_end;
    active_ = true;
    tailing_ = false;
}

bool index_builder::grew() const {
    return entry_.records != begun_records_ || entry_.tail_records != begun_tail_records_ ||
           entry_.tail_end != begun_tail_end_;
}

void index_builder::count_tail(uint64_t offset, std::string_view bytes, local_seconds time, bool cut) {
    if (offset < entry_.tail_end) return;  // read again
    if (offset > entry_.tail_end) {
        tailing_ = false;
        entry_.tail_end = 0;
        return;
    }
    entry_.tail_closed = !cut && bytes.size() > 2 && bytes.substr(bytes.size() - 2) == "\r\n";
    if (entry_.tail_records == 0 || time < entry_.tail_oldest) entry_.tail_oldest = time;
    if (entry_.tail_records == 0 || time > entry_.tail_newest) entry_.tail_newest = time;
    ++entry_.tail_records;
    entry_.tail_end = offset + bytes.size();
}

void index_builder::add(uint64_t offset, std::string_view bytes, local_seconds time, time_source source,
                        bool cut) {
    uint64_t end = offset + bytes.size();
    if (tailing_) return count_tail(offset, bytes, time, cut);
    if (!active_ || offset < entry_.end) return;  // read again, or before what is new
    if (offset > entry_.end || bytes.empty()) {  // past a gap: the entry stops here
        active_ = false;
        return;
    }
    // Too near the end of what was read to be sure where it ends (more
    // bytes can make it a cut record): counted, not indexed.
    if (end > visible_end_ || visible_end_ - end < boundary_margin()) {
        active_ = false;
        tailing_ = true;
        entry_.tail_end = entry_.end;
        return count_tail(offset, bytes, time, cut);
    }
    if (entry_.records == 0 || time > entry_.steps.back().time) {
        entry_.steps.push_back({time, offset, entry_.records});
    }
    if (entry_.records == 0 || time < entry_.oldest) entry_.oldest = time;
    if (entry_.records == 0 || time > entry_.newest) entry_.newest = time;
    ++entry_.records;
    entry_.end = end;
    entry_.last_offset = offset;
    entry_.last_hash = boundary_hash(boundary_bytes(bytes));
    entry_.last_time = time;
    entry_.last_source = source == time_source::header ? time_source::earlier_header : source;
}

// The whole file was read when it was indexed: nothing after what was
// counted.
bool read_whole(const index_entry& entry) {
    return entry.tail_end == 0 ? entry.end == entry.stamp.size : entry.tail_end == entry.stamp.size;
}

bool exact_span(const index_entry& entry, local_seconds* oldest, local_seconds* newest) {
    if (!read_whole(entry) || entry.records + entry.tail_records == 0) return false;
    bool both = entry.records > 0 && entry.tail_records > 0;
    *oldest = entry.records == 0 ? entry.tail_oldest
              : both             ? std::min(entry.oldest, entry.tail_oldest)
                                 : entry.oldest;
    *newest = entry.records == 0 ? entry.tail_newest
              : both             ? std::max(entry.newest, entry.tail_newest)
                                 : entry.newest;
    return true;
}

bool exact_records_from(const index_entry& entry, local_seconds cut, uint64_t* count) {
    if (!read_whole(entry)) return false;
    const index_step* from = step_at(entry, cut);
    if (from) {
        *count = entry.records - from->ordinal + entry.tail_records;
        return true;
    }
    // Only the records after the indexed ones can reach the cut; those
    // before the first that does are passed over, so only none is exact.
    *count = 0;
    return entry.tail_records == 0 || entry.tail_newest < cut;
}

void format_index(const store_index& index, std::string* out) {
    out->clear();
    out->append(MAGIC, sizeof MAGIC);
    put<uint32_t>(out, sizeof(index_step));
    put<uint32_t>(out, sizeof(file_stamp));
    put_text(out, index.root);
    put<uint64_t>(out, index.entries.size());
    for (const index_entry& e : index.entries) put_entry(out, e);
    put<uint64_t>(out, word_hash(*out));
}

bool parse_index(std::string_view bytes, store_index* out) {
    if (bytes.size() < sizeof MAGIC + sizeof(uint64_t) || memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
        return false;
    }
    std::string_view body = bytes.substr(0, bytes.size() - sizeof(uint64_t));
    uint64_t hash;
    memcpy(&hash, bytes.data() + body.size(), sizeof hash);
    if (hash != word_hash(body)) return false;
    byte_reader in{body.substr(sizeof MAGIC)};
    if (in.take<uint32_t>() != sizeof(index_step) || in.take<uint32_t>() != sizeof(file_stamp)) return false;
    out->root = in.take_text();
    uint64_t count = in.take<uint64_t>();
    if (!in.ok || count > in.data.size()) return false;
    out->entries.clear();
    out->entries.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out->entries.size(); ++i) {
        if (!take_entry(&in, &out->entries[i])) return false;
        if (i > 0) {
            const index_entry& p = out->entries[i - 1];
            const index_entry& e = out->entries[i];
            if (std::tie(p.module, p.file) >= std::tie(e.module, e.file)) return false;
        }
    }
    return in.ok && in.data.empty();
}

uint64_t boundary_hash(std::string_view bytes) { return fnv1a(bytes); }

uint64_t index_hash(std::string_view body) { return word_hash(body); }

std::string_view boundary_bytes(std::string_view record) {
    return record.size() > BOUNDARY_BYTES ? record.substr(record.size() - BOUNDARY_BYTES) : record;
}

}  // namespace plog
