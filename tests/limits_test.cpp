// The three limits and their reload from the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "quota/limits.h"
#include "support/test_root.h"

using namespace korvane_test;
using korvane::max_file_size;
using korvane::max_module_size;
using korvane::max_root_size;
using korvane::reload_limits;

// With no settings written, the reload leaves the built-in values: 1048576 bytes is 1 MiB, for a
// file and for a module, and 26214400 is 25 MiB for the root.
TEST(LimitsTest, DefaultsWithoutSettings) {
    TestRoot root;
    reload_limits();
    EXPECT_EQ(max_file_size(), 1048576u);
    EXPECT_EQ(max_module_size(), 1048576u);
    EXPECT_EQ(max_root_size(), 26214400u);
}

// The steps build on one another: each starts from the limits the step before left, so a refused
// value shows as the old number. 17592186044415 is 2^44 - 1, the largest count of megabytes that
// still fits 64 bits after the shift by 20; one more would wrap to 0. The two keys are judged
// apart: "2" is applied although the 20-digit value beside it is refused, and " 7x" counts as 7.
TEST(LimitsTest, AppliedOnlyForWholePositiveMegabytesAndNeverReset) {
    TestRoot root;
    struct Step {
        const char* file_size;  // null: key absent
        const char* dir_size;
        uint64_t file, root;
    } steps[] = {
        {"5", "100", 5242880u, 104857600u},
        {"0", "-3", 5242880u, 104857600u},
        {"abc", "", 5242880u, 104857600u},
        {nullptr, nullptr, 5242880u, 104857600u},       // keys removed: values stay
        {"17592186044416", "17592186044415", 5242880u, 17592186044415ull << 20},  // 2^44 MB: not applied
        {"2", "99999999999999999999", 2097152u, 17592186044415ull << 20},
        {" 7x", "1", 7340032u, 1048576u},
    };
    for (const auto& s : steps) {
        std::vector<std::pair<std::string, std::string>> entries;
        if (s.file_size) entries.push_back({"file_size", s.file_size});
        if (s.dir_size) entries.push_back({"dir_size", s.dir_size});
        // The whole file is rewritten each time, so a null value leaves its key out, which differs
        // from the empty string of the third step.
        write_text(root.app_settings(), shared_prefs(entries));
        reload_limits();
        EXPECT_EQ(max_file_size(), s.file) << (s.file_size ? s.file_size : "(none)");
        EXPECT_EQ(max_module_size(), s.file) << (s.file_size ? s.file_size : "(none)");
        EXPECT_EQ(max_root_size(), s.root) << (s.dir_size ? s.dir_size : "(none)");
    }
    unlink(root.app_settings().c_str());
    reload_limits();
    EXPECT_EQ(max_file_size(), 7340032u) << "a missing settings file keeps the limits";
}

TEST(LimitsTest, SizeSettingsRule) {
    // The pure rule the quota pass and plog share.
    using korvane::apply_size_settings;
    using korvane::store_limits;
    // Three different values, so a limit taken from the wrong field shows: "3" must replace both
    // the 1 MiB and the 2 MiB and leave the 25 MiB alone.
    const store_limits now{1u << 20, 2u << 20, 25u << 20};
    struct Row {
        const char* file_size;
        const char* dir_size;
        store_limits expected;
    } rows[] = {
        {nullptr, nullptr, now},
        {"3", nullptr, {3u << 20, 3u << 20, 25u << 20}},  // one value, both file limits
        {nullptr, "40", {1u << 20, 2u << 20, 40u << 20}},
        {"0", "x", now},
        {"4", "5", {4u << 20, 4u << 20, 5u << 20}},
    };
    for (const Row& r : rows) {
        store_limits got = apply_size_settings(now, r.file_size, r.dir_size);
        SCOPED_TRACE(std::string(r.file_size ? r.file_size : "-") + " " +
                     (r.dir_size ? r.dir_size : "-"));
        EXPECT_EQ(got.file, r.expected.file);
        EXPECT_EQ(got.module, r.expected.module);
        EXPECT_EQ(got.root, r.expected.root);
    }
}
