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

TEST(LimitsTest, DefaultsWithoutSettings) {
    TestRoot root;
    reload_limits();
    EXPECT_EQ(max_file_size(), 1048576u);
    EXPECT_EQ(max_module_size(), 1048576u);
    EXPECT_EQ(max_root_size(), 26214400u);
}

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
