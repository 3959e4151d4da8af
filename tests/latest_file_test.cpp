// The append-target lookup: its name tests, and the walk that chooses
// today's latest record file of a prefix.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clock.h"
#include "store/latest_file.h"
#include "store/latest_file_match.h"
#include "support/capture_fd.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using namespace korvane_test;
using korvane::passes_day_test;
using korvane::passes_name_test;

namespace {

const std::string P = "power_battery";

TEST(LatestFileMatchTest, NameTest) {
    struct Case {
        const char* name;
        const char* prefix;
        bool expected;
    } cases[] = {
        {"power_battery_2024-05-06_101112.txt", "power_battery", true},
        {"power_battery_extra_2024-05-06_101112.txt", "power_battery", false},  // piece too long
        {"power_battery.txt", "power_battery", false},      // one "_": stem "power"
        {"power_battery_x.txt", "power_battery", true},     // piece "power" begins the prefix
        {"power_battery__.txt", "power_battery", true},     // piece "power_battery"
        {"power_battery", "power_battery", false},          // the bare name: stem "power"
        {"old_power_battery_2024-05-06_101112.txt", "power_battery", false},
        {"power_x_y.txt", "power_battery", false},          // piece fits, prefix not contained
        {"xbattery", "battery", false},                     // no "_"
        {"battery_x.txt", "battery", true},                 // no V: stem is the prefix
        {"battery2_x.txt", "battery", false},               // no V: stem differs
        {"xbattery_x.txt", "battery", false},
        {"a_ab_1.txt", "ab", true},                         // piece "a" begins "ab"
        {"b_ab_1.txt", "ab", false},
        {"_x_y.txt", "x", true},                            // an empty piece begins anything
        {"a_b_c", "a_b_c", true},                           // piece "a"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(passes_name_test(c.name, c.prefix), c.expected)
            << "name " << c.name << ", prefix " << c.prefix;
    }
}

TEST(LatestFileMatchTest, DayTest) {
    const std::string q116(116, 'q');
    const std::string q117(117, 'q');
    const std::string key116 = q116 + "_2024-05-06";  // 127 bytes: the largest day key
    struct Case {
        std::string candidate;
        std::string prefix;
        bool expected;
    } cases[] = {
        {"power_battery_2024-05-06_101112.txt", P, true},
        {"power_battery_2024-05-05_235959.txt", P, false},  // yesterday
        {"power_battery_2024-05-07_000000.txt", P, true},   // clock set back
        {"power_battery_2025-01-01_000000.txt", P, true},
        {"power_battery_2024-05-06", P, true},              // exactly the day key
        {"power_battery_2024-05-0", P, false},              // shorter than the key
        {"power_battery_x.txt", P, true},                   // 'x' after '2'
        {"power_battery_\xE2\x80\x94.txt", P, true},        // bytes compare unsigned
        {"power_battery.txt", P, false},                    // above the prefix, '.' below '_'
        {"power_battery", P, false},                        // the bare name itself
        {"a_ab_1.txt", "ab", false},                        // below the prefix
        {key116, q116, true},
        {q116 + "_x", q116, true},
        {q117 + "_x", q117, false},                         // the day key does not fit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(passes_day_test(c.candidate.c_str(), c.prefix.c_str(), "2024-05-06"),
                  c.expected)
            << "candidate " << c.candidate << ", prefix " << c.prefix;
    }
}

// The local date `days` from today, as the lookup formats it.
std::string local_day(int days) {
    time_t now = korvane::clock_now();
    struct tm local;
    localtime_r(&now, &local);
    local.tm_mday += days;
    local.tm_hour = 12;  // clear of daylight-saving shifts
    local.tm_isdst = -1;
    time_t then = mktime(&local);
    localtime_r(&then, &local);
    char text[32];
    strftime(text, sizeof text, "%F", &local);
    return text;
}

// The lookup's answer for `prefix` in the directory `dir`, opened as the
// writer holds it; "" for none.
std::string lookup(const std::string& dir, const std::string& prefix) {
    korvane::unique_fd dir_fd = open_module_dir(dir);
    char name[NAME_MAX + 1];
    return korvane::find_latest_file(dir_fd.get(), prefix.c_str(), korvane::clock_now(), name, sizeof name)
               ? name
               : "";
}

enum class kind { file, dir, link, dangling_link };

struct Entry {
    std::string name;
    time_t mtime;  // of the link's target for links
    kind type = kind::file;
};

struct Case {
    const char* what;
    std::string prefix;
    std::vector<Entry> entries;
    std::string expected;  // "" for no answer
};

class LatestFileTest : public ::testing::Test {
  protected:
    // A fresh directory holding `entries`.
    std::string make_case_dir(const std::string& dir, const std::vector<Entry>& entries) {
        make_dirs(dir);
        for (const auto& e : entries) {
            std::string path = dir + "/" + e.name;
            std::string target = root.path("/targets/" + std::to_string(++targets_));
            switch (e.type) {
                case kind::file:
                    write_text(path, "x");
                    set_mtime(path, e.mtime);
                    break;
                case kind::dir:
                    make_dirs(path);
                    set_mtime(path, e.mtime);
                    break;
                case kind::link:
                case kind::dangling_link:
                    if (e.type == kind::link) {
                        write_text(target, "x");
                        set_mtime(target, e.mtime);
                    }
                    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
                    set_mtime(path, 1);  // the link's own time must not count
                    break;
            }
        }
        return dir;
    }

    void check(const Case& c, const std::string& dir) {
        LogCapture log;
        EXPECT_EQ(lookup(dir, c.prefix), c.expected) << c.what;
        EXPECT_TRUE(log.messages().empty()) << c.what << ": " << log.all();
    }

    TestRoot root;
    // The names are built from the date the lookup then reads: one clock
    // for both, whatever the time of day (after the root, which resets it).
    TestClock clock{time(nullptr)};
    int targets_ = 0;
};

TEST_F(LatestFileTest, ChoosesNewestOfThePrefixThenTestsItsDay) {
    const std::string d = local_day(0);
    const std::string yesterday = local_day(-1);
    const std::string tomorrow = local_day(1);
    const std::string today1 = P + "_" + d + "_101112.txt";
    const std::string today2 = P + "_" + d + "_120000.txt";
    const std::string older = P + "_" + d + "_000001.txt";
    const std::string pad98(98, 'z');  // makes P_D_<pad>.txt 127 bytes long

    const Case cases[] = {
        {"newest wins over name order", P, {{today1, 200}, {today2, 100}}, today1},
        {"newest wins, mirrored", P, {{today1, 100}, {today2, 200}}, today2},
        {"only yesterday's file", P, {{P + "_" + yesterday + "_235959.txt", 200}}, ""},
        {"yesterday's file newest: nothing older tried", P,
         {{P + "_" + yesterday + "_235959.txt", 200}, {older, 100}}, ""},
        {"a date after today", P, {{P + "_" + tomorrow + "_000000.txt", 200}, {older, 100}},
         P + "_" + tomorrow + "_000000.txt"},
        {"longer piece skipped", P, {{P + "_extra_" + d + "_101112.txt", 200}, {older, 100}},
         older},
        {"one underscore, other stem: skipped", P, {{P + ".txt", 200}, {older, 100}}, older},
        {"shorter piece passes", P, {{P + "_x.txt", 200}, {older, 100}}, P + "_x.txt"},
        {"no underscore: skipped", "battery",
         {{"xbattery", 200}, {"battery_" + d + "_000001.txt", 100}},
         "battery_" + d + "_000001.txt"},
        {"a_ab_1.txt sorts below ab", "ab",
         {{"a_ab_1.txt", 200}, {"ab_" + d + "_000001.txt", 100}}, ""},
        {"bare file newest", P, {{P, 300}, {today1, 200}, {today2, 100}}, ""},
        {"bare file ties: it wins", P, {{P, 200}, {today1, 200}}, ""},
        {"bare file older", P, {{P, 100}, {today1, 200}}, today1},
        {"directory skipped", P,
         {{P + "_" + d + "_235959.txt", 200, kind::dir}, {older, 100}}, older},
        {"link counts as its target", P,
         {{P + "_" + d + "_235959.txt", 200, kind::link}, {older, 100}},
         P + "_" + d + "_235959.txt"},
        {"dangling link skipped", P,
         {{P + "_" + d + "_235959.txt", 200, kind::dangling_link}, {older, 100}}, older},
        {"name of 127 bytes", P, {{P + "_" + d + "_" + pad98 + ".txt", 200}, {older, 100}},
         P + "_" + d + "_" + pad98 + ".txt"},
        {"name of 128 bytes", P,
         {{P + "_" + d + "_" + pad98 + "z.txt", 200}, {older, 100}},
         P + "_" + d + "_" + pad98 + "z.txt"},
        {"name of 255 bytes", P,
         {{P + "_" + d + "_" + pad98 + std::string(128, 'z') + ".txt", 200}, {older, 100}},
         P + "_" + d + "_" + pad98 + std::string(128, 'z') + ".txt"},
        {"prefix of 106: its record names of 128 bytes append", std::string(106, 'q'),
         {{std::string(106, 'q') + "_" + d + "_101112.txt", 200},
          {std::string(106, 'q') + "_" + d + "_000001.txt", 100}},
         std::string(106, 'q') + "_" + d + "_101112.txt"},
        {"prefix of 116: its record names of 138 bytes append", std::string(116, 'q'),
         {{std::string(116, 'q') + "_" + d + "_101112.txt", 200},
          {std::string(116, 'q') + "_" + d + "_000001.txt", 100}},
         std::string(116, 'q') + "_" + d + "_101112.txt"},
        {"prefix of 116", std::string(116, 'q'),
         {{std::string(116, 'q') + "_x", 200}}, std::string(116, 'q') + "_x"},
        {"prefix of 117: no answer", std::string(117, 'q'),
         {{std::string(117, 'q') + "_x", 200}}, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        std::string dir = make_case_dir(root.path("/data/plog/m" + std::to_string(i)), c.entries);
        check(c, dir);
    }
}

TEST_F(LatestFileTest, TieKeepsTheEntryTheDirectoryYieldsFirst) {
    const std::string d = local_day(0);
    std::vector<Entry> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back({P + "_" + d + "_00000" + std::to_string(i) + ".txt", 200});
    }
    std::string dir = make_case_dir(root.module_dir("power"), entries);
    std::string first;
    DIR* listing = opendir(dir.c_str());
    ASSERT_NE(listing, nullptr);
    while (struct dirent* e = readdir(listing)) {
        if (e->d_name[0] != '.') {
            first = e->d_name;
            break;
        }
    }
    closedir(listing);
    check({"tie", P, entries, first}, dir);
}

TEST_F(LatestFileTest, EntriesAreJudgedWhateverTheLengthOfTheirPath) {
    // Directory of 200 bytes: "/" and a name of 54 make 255, of 55 make 256.
    // No entry path is built, so the longer one is judged like any other.
    std::string dir = root.path("/data/");
    dir += std::string(200 - dir.size(), 'd');
    const std::string d = local_day(0);
    const std::string fits = P + "_" + d + "_" + std::string(25, 'z') + ".txt";
    const std::string longer = P + "_" + d + "_" + std::string(26, 'z') + ".txt";
    ASSERT_EQ(dir.size() + 1 + fits.size(), 255u);
    Case c{"path of 256", P, {{longer, 200}, {fits, 100}}, longer};
    check(c, make_case_dir(dir, c.entries));
}

TEST_F(LatestFileTest, InputsWithoutAnswerLogNothing) {
    std::string dir = make_case_dir(root.module_dir("power"), {{"_" + local_day(0) + "_x", time(nullptr) + 86400}});
    const std::string too_long(korvane::MAX_LOOKUP_PREFIX_LENGTH + 1, 'p');
    make_case_dir(dir, {{too_long + "_" + local_day(0) + "_x", 200}});
    for (const std::string& prefix : {std::string(), too_long}) {
        LogCapture log;
        EXPECT_EQ(lookup(dir, prefix), "") << prefix;
        EXPECT_TRUE(log.messages().empty()) << prefix << ": " << log.all();
    }
    LogCapture log;
    char name[NAME_MAX + 1];
    EXPECT_FALSE(korvane::find_latest_file(-1, P.c_str(), korvane::clock_now(), name, sizeof name));
    EXPECT_TRUE(log.messages().empty()) << log.all();
}

TEST_F(LatestFileTest, ListsTheDirectoryItIsHandedWhateverItsPathNowNames) {
    // The directory is renamed away and another one, holding a newer file
    // of the prefix, takes its path: the lookup still answers for the one
    // its descriptor names.
    const std::string d = local_day(0);
    std::string dir = make_case_dir(root.module_dir("power"), {{P + "_" + d + "_old.txt", 200}});
    korvane::unique_fd held = open_module_dir(dir);
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(rename(dir.c_str(), (dir + ".moved").c_str()), 0);
    make_case_dir(dir, {{P + "_" + d + "_new.txt", 300}});
    char name[NAME_MAX + 1];
    ASSERT_TRUE(korvane::find_latest_file(held.get(), P.c_str(), korvane::clock_now(), name, sizeof name));
    EXPECT_STREQ(name, (P + "_" + d + "_old.txt").c_str());
    // A second lookup through the same descriptor starts at the first entry.
    ASSERT_TRUE(korvane::find_latest_file(held.get(), P.c_str(), korvane::clock_now(), name, sizeof name));
    EXPECT_STREQ(name, (P + "_" + d + "_old.txt").c_str());
}

}  // namespace
