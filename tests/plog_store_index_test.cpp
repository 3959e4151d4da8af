// plog's store index as plain functions: what it keeps of a file's
// records, when it still fits the file, which cut it picks for -n, and its
// bytes on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/store_index.h"

using namespace plog;

namespace {

// An entry built from records of the given times (each `size` bytes),
// followed by enough bytes for every record to be indexed.
index_entry entry_of(const std::vector<local_seconds>& times, uint64_t size = 10) {
    // Each record begins where the one before it ends, because a gap would stop the entry. The
    // visible size runs a full margin past the last record; one byte less and that record would be
    // left out, so that counts such as the 7 below would come out one short.
    index_builder builder;
    uint64_t visible = times.size() * size + boundary_margin();
    builder.begin_fresh("m", "f", file_stamp{}, 0, visible);
    std::string bytes(size, 'x');
    for (size_t i = 0; i < times.size(); ++i) {
        builder.add(i * size, bytes, times[i], time_source::header);
    }
    return builder.entry();
}

TEST(PlogStoreIndex, KeepsWhereTheLargestTimeRises) {
    // A step is kept only where a time exceeds all the times before it: 5 at ordinal 0, 7 at
    // ordinal 3, 9 at ordinal 6. The second 5 and the second 7 equal the largest so far and add
    // none. The 2 at ordinal 5 makes no step either, but it still has to reach oldest.
    index_entry e = entry_of({5, 3, 5, 7, 7, 2, 9});
    ASSERT_EQ(e.records, 7u);
    ASSERT_EQ(e.end, 70u);
    std::vector<std::pair<local_seconds, uint64_t>> steps;
    for (const index_step& s : e.steps) steps.push_back({s.time, s.ordinal});
    EXPECT_EQ(steps, (std::vector<std::pair<local_seconds, uint64_t>>{{5, 0}, {7, 3}, {9, 6}}));
    EXPECT_EQ(e.oldest, 2);
    EXPECT_EQ(e.newest, 9);
    EXPECT_EQ(e.last_offset, 60u);
}

TEST(PlogStoreIndex, RecordsNearTheEndOrPastAGapAreNotIndexed) {
    std::string bytes(10, 'x');
    struct row {
        const char* name;
        uint64_t visible;
        std::vector<uint64_t> offsets;
        uint64_t records;
    };
    const uint64_t margin = boundary_margin();
    // A record is taken if its end plus the margin lies within the visible bytes. With 30 + margin
    // - 1 the record ending at 30 misses by one byte, so two stay. Offsets below the entry's end
    // are passed over without harm, while offset 30 after an end of 20 leaves a hole and ends the
    // entry, although 40 + margin would be room enough.
    const row rows[] = {
        {"all followed by the margin", 30 + margin, {0, 10, 20}, 3},
        {"the last one byte short of it", 30 + margin - 1, {0, 10, 20}, 2},
        {"read again: passed over", 30 + margin, {0, 10, 0, 10, 20}, 3},
        {"a gap stops the entry", 40 + margin, {0, 10, 30}, 2},
        {"nothing followed", 10, {0}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        index_builder builder;
        builder.begin_fresh("m", "f", file_stamp{}, 0, r.visible);
        for (uint64_t offset : r.offsets) builder.add(offset, bytes, 1, time_source::header);
        EXPECT_EQ(builder.entry().records, r.records);
        EXPECT_EQ(builder.entry().end, r.records * 10);
    }
}

TEST(PlogStoreIndex, GoesOnFromAnEarlierEntry) {
    index_entry earlier = entry_of({1, 2});
    index_builder builder;
    // The earlier entry ends at 20 with steps at times 1 and 2. Offsets 0 and 10 are offered again
    // and must not count twice, or there would be 7 records. The record at 20 has time 4, above 2,
    // and becomes the third step with ordinal 2, so ordinals go on from the earlier entry. Times 1
    // and 4 after it raise nothing.
    builder.begin_after(earlier, file_stamp{}, 50 + boundary_margin());
    std::string bytes(10, 'x');
    for (uint64_t offset : {0, 10, 20, 30, 40}) builder.add(offset, bytes, offset == 30 ? 1 : 4, time_source::header);
    const index_entry& e = builder.entry();
    EXPECT_EQ(e.records, 5u);
    ASSERT_EQ(e.steps.size(), 3u);
    EXPECT_EQ(e.steps[2].offset, 20u);
    EXPECT_EQ(e.steps[2].ordinal, 2u);
    // The last record was added with time_source::header, yet the entry holds earlier_header: the
    // header now lies before whatever is read next.
    EXPECT_EQ(e.last_source, time_source::earlier_header);
}

TEST(PlogStoreIndex, FitsOnlyTheFileItWasMadeOf) {
    index_entry e = entry_of({1, 2, 3});
    // The stamp's values are device, inode, size, modification time and status change time, the
    // two times as seconds and nanoseconds. The size of 100 is well above the 30 bytes indexed, so
    // the rows can shrink the file to 90, past the indexed records, and to 20, inside them; both
    // are stale.
    e.stamp = {1, 2, 100, 50, 5, 60, 6};
    e.first_time = 7;
    struct row {
        const char* name;
        file_stamp now;
        local_seconds first_time;
        index_fit fit;
    };
    const row rows[] = {
        {"unchanged", {1, 2, 100, 50, 5, 60, 6}, 7, index_fit::same},
        {"grown", {1, 2, 120, 51, 0, 61, 0}, 7, index_fit::appended},
        {"another inode", {1, 3, 100, 50, 5, 60, 6}, 7, index_fit::stale},
        {"another device", {9, 2, 100, 50, 5, 60, 6}, 7, index_fit::stale},
        {"same size and time, status changed", {1, 2, 100, 50, 5, 60, 7}, 7, index_fit::stale},
        {"same size, modified", {1, 2, 100, 50, 6, 60, 6}, 7, index_fit::stale},
        {"cut shorter", {1, 2, 90, 50, 5, 60, 6}, 7, index_fit::stale},
        {"cut before the indexed records' end", {1, 2, 20, 50, 5, 60, 6}, 7, index_fit::stale},
        {"dated otherwise before its first header", {1, 2, 100, 50, 5, 60, 6}, 8, index_fit::stale},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fit_of(e, r.now, r.first_time), r.fit);
    }
}

TEST(PlogStoreIndex, CutLeavesAtLeastTheRecordsWanted) {
    // Two files: one whose times rise, one that starts late and falls back.
    index_entry a = entry_of({1, 2, 3, 4, 5, 6});
    index_entry b = entry_of({4, 1, 1, 5, 2});
    std::vector<const index_entry*> files = {&a, &b};
    std::vector<uint64_t> no_limit = {UINT64_MAX, UINT64_MAX};
    struct row {
        uint64_t wanted;
        local_seconds cut;
        uint64_t from_cut;  // records of both files from the cut on
    };
    // The cut is the latest time that still leaves enough records, counting each file from its
    // first step at or after the cut. For 2 wanted, cut 6 leaves only one; cut 5 leaves two of a
    // and two of b, which is 4. The last record of b has time 2 but counts there, since it follows
    // the step at 5 in the file. All 11 records cannot give 12, hence NO_CUT.
    const row rows[] = {
        {1, 6, 1}, {2, 5, 4}, {4, 5, 4}, {5, 4, 8}, {8, 4, 8}, {9, 3, 9}, {11, 1, 11}, {12, NO_CUT, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.wanted);
        local_seconds cut = choose_cut(files, no_limit, r.wanted);
        EXPECT_EQ(cut, r.cut);
        if (cut != NO_CUT) {
            EXPECT_EQ(records_from(a, cut, UINT64_MAX) + records_from(b, cut, UINT64_MAX), r.from_cut);
        }
    }
    // A limit (follow's start) inside the indexed records counts only what
    // surely ends before it.
    EXPECT_EQ(records_from(a, 2, 35), 2u);
    // The record at 20 ends exactly at the limit of 30 and is not counted, so only the one at 10
    // is. The count may fall short but must not promise too much, or the cut would leave fewer
    // records than wanted.
    EXPECT_EQ(records_from(a, 2, 30), 1u);
    EXPECT_EQ(records_from(a, 5, 30), 0u);
    EXPECT_EQ(choose_cut({}, {}, 1), NO_CUT);
    // Times across the whole range (an index file is input like any).
    index_entry wide = entry_of({INT64_MIN + 1, -5, INT64_MAX});
    // The distance between the first and the last of these times does not fit in a signed 64-bit
    // number, so a search that subtracts one from the other would overflow.
    std::vector<const index_entry*> one = {&wide};
    std::vector<uint64_t> one_limit = {UINT64_MAX};
    EXPECT_EQ(choose_cut(one, one_limit, 1), INT64_MAX);
    EXPECT_EQ(choose_cut(one, one_limit, 2), -5);
    EXPECT_EQ(choose_cut(one, one_limit, 3), INT64_MIN + 1);
}

TEST(PlogStoreIndex, BytesGoBackAndForthAndNothingElseIsRead) {
    store_index index;
    index.root = "/data/plog";
    index.entries.push_back(entry_of({3, 1, 4, 1, 5}));
    index.entries.push_back(entry_of({2, 7}));
    // Both entries were built as file "f" of module "m"; the new name makes them distinct and puts
    // them in order, which parse_index demands.
    index.entries[1].file = "g";
    index.entries[1].stamp = {1, 2, 3, 4, 5, 6, 7};
    std::string bytes;
    format_index(index, &bytes);
    store_index back;
    ASSERT_TRUE(parse_index(bytes, &back));
    EXPECT_EQ(back.root, index.root);
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].stamp.changed_ns, 7);
    EXPECT_EQ(back.entries[0].steps.size(), index.entries[0].steps.size());
    EXPECT_EQ(back.entries[0].last_hash, index.entries[0].last_hash);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(parse_index(std::string_view(bytes).substr(0, cut), &back)) << cut;
    }
    // Flipping one bit always changes the byte, so no position may hold a value that parse_index
    // leaves unchecked.
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string changed = bytes;
        changed[at] ^= 0x20;
        EXPECT_FALSE(parse_index(changed, &back)) << at;
    }
    // Entries out of order are no index plog wrote.
    std::swap(index.entries[0], index.entries[1]);
    format_index(index, &bytes);
    EXPECT_FALSE(parse_index(bytes, &back));
}

}  // namespace
