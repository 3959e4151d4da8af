// The per-module pass: the regular files directly in a module directory
// are totalled, and at the limit the least recently modified one goes.
#include "messages.h"
#include "quota/module_trim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quota/limits.h"
#include "quota/trim_candidates.h"
#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/file_tree.h"
#include "support/record_passes.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using namespace korvane_test;

// Trims the directory at `path` through a descriptor, as the writer does.
void trim_module_at(const std::string& path) {
    // The descriptor is owned here and stays open until the trim has returned. The path goes along
    // as text and turns up in the messages the trim logs.
    korvane::unique_fd dir = open_module_dir(path);
    trim_module_dir_now(dir.get(), path.c_str());
}

namespace {

// Call this after the TestRoot is built, since the settings path comes from it. The reload is
// needed because the limits are held in memory and do not follow the file by themselves.
void set_file_size(const TestRoot& root, const char* megabytes) {
    write_text(root.app_settings(), shared_prefs({{"file_size", megabytes}}));
    korvane::reload_limits();
}

// One row of the table test: the nodes are built, the trim runs `calls` times, then both name
// lists are checked. A name starting with "/" stands for something outside the module directory,
// such as the target of a link.
struct Case {
    const char* what;
    const char* file_size;  // megabytes
    std::string module;
    std::vector<Node> nodes;  // below the module directory
    int calls;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

}  // namespace

TEST(ModuleTrimTest, DefaultLimitIsOneMiB) {
    TestRoot root;
    // The sizes below are built around 1 MiB, so a limit left over from another test would make
    // them meaningless.
    ASSERT_EQ(korvane::max_module_size(), 1u * MiB) << "the test root resets the limits to their defaults";
    std::string module = root.module_dir("power");
    build_tree(root, module, {file_node("a.txt", MiB - 1, DAY)});
    trim_module_at(module);
    EXPECT_TRUE(exists(module + "/a.txt"));
    // The same file grows by one byte, from 1048575 to 1048576. Reaching the limit is enough to
    // lose a file; it need not be exceeded.
    make_sparse_file(module + "/a.txt", MiB);
    trim_module_at(module);
    EXPECT_FALSE(exists(module + "/a.txt"));
}

TEST(ModuleTrimTest, Table) {
    // Later hours mean more recently modified, so in each row the file with the smallest hour is
    // the candidate, whatever its name or its place in the node list.
    const time_t h8 = DAY + 8 * HOUR, h9 = DAY + 9 * HOUR, h10 = DAY + 10 * HOUR,
                 h11 = DAY + 11 * HOUR, h12 = DAY + 12 * HOUR;
    const std::string long_module(120, 'm');
    // 100 letters and a 22-character tail make a file name of 122 characters, below a module name
    // of 120. Together they check that a long path does not keep a file from being counted or
    // deleted.
    const std::string long_file = std::string(100, 'f') + "_2023-11-14_221320.txt";
    // The first three rows walk over the boundary: 400000 + 400000 + 248576 is exactly 1048576, so
    // a.txt goes; with 248575 the total is one short and all stay; with 248577 a.txt goes again.
    // In the row with four files of 1 MiB, two calls remove just a.txt and b.txt although the 2
    // MiB left are still over the limit: a call deletes one file and does not loop until the total
    // fits.
    const Case cases[] = {
        {"at the limit the least recently modified file goes",
         "1",
         "power",
         {file_node("b.txt", 400000, h10), file_node("a.txt", 400000, h9),
          file_node("c.txt", 248576, h11)},
         1,
         {"b.txt", "c.txt"},
         {"a.txt"}},
        {"one byte below the limit: nothing goes",
         "1",
         "power",
         {file_node("b.txt", 400000, h10), file_node("a.txt", 400000, h9),
          file_node("c.txt", 248575, h11)},
         1,
         {"a.txt", "b.txt", "c.txt"},
         {}},
        {"one byte over the limit",
         "1",
         "power",
         {file_node("b.txt", 400000, h10), file_node("a.txt", 400000, h9),
          file_node("c.txt", 248577, h11)},
         1,
         {"b.txt", "c.txt"},
         {"a.txt"}},
        {"a single file that reached the limit goes",
         "1",
         "power",
         {file_node("only.txt", MiB, h9)},
         1,
         {},
         {"only.txt"}},
        {"the limit follows file_size",
         "2",
         "power",
         {file_node("a.txt", MiB, h9), file_node("b.txt", MiB - 1, h10)},
         1,
         {"a.txt", "b.txt"},
         {}},
        {"one file per call",
         "1",
         "power",
         {file_node("a.txt", MiB, h9), file_node("b.txt", MiB, h10), file_node("c.txt", MiB, h11),
          file_node("d.txt", MiB, h12)},
         2,
         {"c.txt", "d.txt"},
         {"a.txt", "b.txt"}},
        {"files in a subdirectory are neither counted",
         "1",
         "power",
         {file_node("sub/x.txt", 2 * MiB, h8), file_node("a.txt", 100, h9)},
         1,
         {"a.txt", "sub/x.txt"},
         {}},
        {"nor deleted",
         "1",
         "power",
         {file_node("sub/x.txt", 10, h8), dir_node("sub", h8), file_node("a.txt", MiB, h10),
          file_node("b.txt", 1, h11)},
         1,
         {"sub/x.txt", "b.txt"},
         {"a.txt"}},
        {"links are not counted",
         "1",
         "power",
         {file_node("/outside/big", 4 * MiB), link_node("big_link", "/outside/big", h8),
          link_node("dir_link", "/outside", h8), file_node("a.txt", 100, h9)},
         1,
         {"big_link", "dir_link", "a.txt", "/outside/big"},
         {}},
        {"an older link is not the one deleted, nor is its target",
         "1",
         "power",
         {file_node("/outside/big", 10), link_node("old_link", "/outside/big", h8),
          file_node("a.txt", MiB, h9), file_node("b.txt", 1, h10)},
         1,
         {"old_link", "b.txt", "/outside/big"},
         {"a.txt"}},
        {"named pipes are passed over",
         "1",
         "power",
         {fifo_node("pipe"), file_node("a.txt", MiB, h9)},
         1,
         {"pipe"},
         {"a.txt"}},
        {"a 120-character module name is trimmed like any other",
         "1",
         long_module,
         {file_node(long_file, MiB / 2, h9), file_node("b.txt", MiB / 2, h10)},
         1,
         {"b.txt"},
         {long_file}},
        {"an empty directory", "1", "power", {}, 1, {}, {}},
        {"a directory of subdirectories only",
         "1",
         "power",
         {dir_node("s1"), file_node("s2/x", 2 * MiB)},
         1,
         {"s1", "s2/x"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for every row, so neither files nor limits carry over to the next one. The
        // limit has to be set after it, as building the root puts the defaults back.
        TestRoot root;
        set_file_size(root, c.file_size);
        std::string module = root.module_dir(c.module);
        build_tree(root, module, c.nodes);
        // Started once the tree stands, so it holds just what the trim logs. Deleting a file is
        // expected to be as quiet as passing over links, pipes and subdirectories.
        LogCapture log;
        for (int i = 0; i < c.calls; ++i) trim_module_at(module);
        for (const auto& p : c.present) EXPECT_TRUE(exists(resolve(root, module, p))) << p;
        for (const auto& p : c.absent) EXPECT_FALSE(exists(resolve(root, module, p))) << p;
        EXPECT_EQ(log.all(), "");
    }
}

// Four files of 262144 bytes add up to exactly 1 MiB and share one modification time, so nothing
// but the listing order can decide between them.
TEST(ModuleTrimTest, TiesGoToTheFirstListed) {
    TestRoot root;
    set_file_size(root, "1");
    std::string module = root.module_dir("power");
    std::vector<Node> nodes;
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"})
        nodes.push_back(file_node(n, MiB / 4, DAY));
    build_tree(root, module, nodes);
    // The order in which a directory yields its entries depends on the file system, so it is read
    // here instead of being assumed from the names or the order of creation.
    std::vector<std::string> order = listing_order(module);
    ASSERT_EQ(order.size(), 4u);
    trim_module_at(module);
    EXPECT_FALSE(exists(module + "/" + order[0])) << order[0] << " is listed first";
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_TRUE(exists(module + "/" + order[i])) << order[i];
}

TEST(ModuleTrimTest, WithinOneSecondTheNanosecondDecides) {
    // A file fills, the next record starts a new one in the same second:
    // whichever the listing yields first, the file written first goes.
    struct Row {
        // The times belong to listing positions, not to names. In the first row position 0 gets
        // 900000000 ns and position 1 gets 100 ns, so position 1 is older and goes, although a
        // comparison of whole seconds would tie and pick position 0.
        const char* what;
        long first_listed_ns, second_listed_ns;
        int deleted;  // listing position
    } rows[] = {
        {"the file listed first is newer", 900000000, 100, 1},
        {"the file listed second is newer", 100, 900000000, 0},
        {"one nanosecond apart", 5, 4, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TestRoot root;
        set_file_size(root, "1");
        std::string module = root.module_dir("power");
        // MiB - 10 and 10 bytes reach the limit together, while neither file does so alone. The
        // very unequal sizes also show that size plays no part in the choice.
        build_tree(root, module, {file_node("power_x_a.txt", MiB - 10), file_node("power_x_b.txt", 10)});
        // The listing has to be read before the times are set, because only then is it known which
        // file is to get which nanosecond. Both keep the same second, DAY.
        std::vector<std::string> order = listing_order(module);
        ASSERT_EQ(order.size(), 2u);
        set_mtime_ns(module + "/" + order[0], DAY, r.first_listed_ns);
        set_mtime_ns(module + "/" + order[1], DAY, r.second_listed_ns);
        trim_module_at(module);
        EXPECT_FALSE(exists(module + "/" + order[r.deleted])) << order[r.deleted];
        // With two files, 1 - deleted is the position of the other one.
        EXPECT_TRUE(exists(module + "/" + order[1 - r.deleted])) << order[1 - r.deleted];
    }
}

TEST(ModuleTrimTest, TimesAfterNowGoFirstEarliestFirst) {
    // Files written before the clock was set back carry times later than
    // now: they go before anything written since, the earliest of them
    // first. Every file alone reaches the limit, so each call deletes one.
    TestRoot root;
    set_file_size(root, "1");
    std::string module = root.module_dir("power");
    // The future times lie one and two hours ahead, so the seconds the test itself takes cannot
    // turn them into past ones. recent.txt is dated a second back to be in the past from the first
    // call on.
    const time_t now = time(nullptr);
    build_tree(root, module,
               {file_node("past.txt", MiB, now - 2 * HOUR), file_node("recent.txt", MiB, now - 1),
                file_node("far.txt", MiB, now + 2 * HOUR), file_node("near.txt", MiB, now + HOUR)});
    const char* expected_order[] = {"near.txt", "far.txt", "past.txt", "recent.txt"};
    for (size_t call = 0; call < 4; ++call) {
        trim_module_at(module);
        for (size_t i = 0; i < 4; ++i) {
            // `call` counts from 0, so after it the files at positions 0 to `call` are gone. After
            // the second call, for example, near.txt and far.txt are missing while past.txt and
            // recent.txt remain.
            EXPECT_EQ(exists(module + "/" + expected_order[i]), i > call)
                << "after call " << call + 1 << ": " << expected_order[i];
        }
    }
}

// Whatever stands at these paths holds 4 MiB where the limit is 1 MiB, so a trim that followed the
// link or took the plain file for a directory would have a reason to delete.
TEST(ModuleTrimTest, PathsThatAreNoModuleDirectoryAreQuiet) {
    TestRoot root;
    set_file_size(root, "1");
    build_tree(root, root.path("/outside"), {file_node("big", 4 * MiB, DAY)});
    make_dirs(root.log_root());
    std::string link = root.module_dir("planted");
    ASSERT_EQ(symlink(root.path("/outside").c_str(), link.c_str()), 0);
    std::string file = root.module_dir("file");
    make_sparse_file(file, 4 * MiB);

    // Four kinds of bad input: no descriptor at all, a path that does not exist, a regular file,
    // and a link to a real directory. None may log or delete anything.
    LogCapture log;
    trim_module_dir_now(-1, "");
    trim_module_at(root.module_dir("missing"));
    trim_module_at(file);
    trim_module_at(link);
    EXPECT_EQ(log.all(), "");
    EXPECT_TRUE(exists(root.path("/outside/big"))) << "a linked directory is not trimmed";
    EXPECT_TRUE(exists(file));
}

TEST(ModuleTrimTest, UnreadableDirectoryIsNeverTrimmed) {
    // The trim lists only the descriptor the writer holds; a module
    // directory this process cannot read is refused by the writer before.
    TestRoot root;
    set_file_size(root, "1");
    // The child runs without privileges and has to get through the directories above the module;
    // otherwise it would fail there and not at the module directory under test.
    ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
    std::string module = root.module_dir("power");
    build_tree(root, module, {file_node("a.txt", MiB, DAY)});
    // Mode 0311 leaves search but no read permission to anyone, so names inside can be reached but
    // the directory cannot be listed.
    ASSERT_EQ(chmod(module.c_str(), 0311), 0);
    LogCapture log;
    // This goes through the writer rather than the trim helper, since the refusal under test is
    // the writer's. The one expected message is the failure on the module directory, and a.txt,
    // which alone reaches the limit, survives.
    ASSERT_EQ(run_in_child(child_rights::unprivileged,
                           [&] { korvane::write_file("power", "power_x", "text", 1, 0); }),
              "");
    EXPECT_EQ(log.all(), formatted(MSG_DIR_STAT_FAIL, module.c_str(), "Permission denied"));
    ASSERT_EQ(chmod(module.c_str(), 0755), 0);
    EXPECT_TRUE(exists(module + "/a.txt"));
}

TEST(ModuleTrimTest, UnreadableEntryStatusIsReportedWith267) {
    // Listed but not searched: no entry's status can be read.
    TestRoot root;
    set_file_size(root, "1");
    ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
    std::string module = root.module_dir("power");
    build_tree(root, module, {file_node("a.txt", MiB, DAY), file_node("b.txt", MiB, DAY)});
    // Mode 0444 is the reverse of the test above: the names can be listed, but without search
    // permission reading the status of an entry fails with "Permission denied".
    ASSERT_EQ(chmod(module.c_str(), 0444), 0);
    LogCapture log;
    ASSERT_EQ(run_in_child(child_rights::unprivileged, [&] { trim_module_at(module); }),
              "");
    // Search permission has to be back before the checks below, which look the files up by path.
    ASSERT_EQ(chmod(module.c_str(), 0755), 0);
    // Each name is searched for separately, as the listing may yield the two in either order.
    for (const char* name : {"a.txt", "b.txt"}) {
        EXPECT_TRUE(log.contains(formatted(MSG_MODULE_ENTRY_STAT_FAIL,
                                           (module + "/" + name).c_str(), "Permission denied")))
            << log.all();
    }
    // Two files, two messages: no entry is reported twice and nothing else is logged. Both files
    // would have been over the limit, but sizes that cannot be read lead to no deletion.
    EXPECT_EQ(log.messages().size(), 2u) << log.all();
    EXPECT_TRUE(exists(module + "/a.txt"));
    EXPECT_TRUE(exists(module + "/b.txt"));
}

TEST(ModuleTrimTest, SecondOpenFailureIsReported) {
    // Room for exactly one more descriptor: the first pass gets it, the
    // second pass does not.
    TestRoot root;
    set_file_size(root, "1");
    std::string module = root.module_dir("power");
    build_tree(root, module, {file_node("a.txt", MiB, DAY)});
    LogCapture log;
    // The limit on descriptors applies to a whole process, so it is lowered in a child and the
    // test process keeps its own.
    ASSERT_EQ(run_in_child(child_rights::same,
                           [&] {
                               // dup returns the lowest free descriptor, which is closed again at
                               // once to leave that slot open. A soft limit of lowest + 1 makes it
                               // the last number that can be handed out: if it is 5, the limit
                               // becomes 6. The directory opened in trim_module_at then takes the
                               // slot and holds it, so a further open fails with "Too many open
                               // files".
                               int lowest = dup(0);
                               close(lowest);
                               struct rlimit lim;
                               getrlimit(RLIMIT_NOFILE, &lim);
                               lim.rlim_cur = static_cast<rlim_t>(lowest) + 1;
                               if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(4);
                               trim_module_at(module);
                           }),
              "");
    EXPECT_EQ(log.all(), "Open Directory (2) " + module + " Error：Too many open files\n");
    // The file reached the limit and should go, but without the second listing there is nothing to
    // choose from, so it stays.
    EXPECT_TRUE(exists(module + "/a.txt"));
}

TEST(ModuleTrimTest, ChoiceOverThePlaces) {
    // Places are filled in listing order; trailing empty places (a past
    // time of 0, size 0, no name) stand for files that vanished between
    // the two passes. F marks a time in a later second than the clock.
    // Each listed file holds 10 bytes unless a row says otherwise; the
    // limit is 10.
    using korvane::entry_age;
    auto P = [](int64_t s, int64_t ns = 0) { return entry_age{false, s, ns}; };
    auto F = [](int64_t s, int64_t ns = 0) { return entry_age{true, s, ns}; };
    struct Row {
        const char* what;
        std::vector<entry_age> filled;
        size_t empty;  // empty places after them
        int expected;  // index chosen, -1 for none
        std::vector<uint64_t> sizes = {};  // of the filled places, when not 10 each
    } rows[] = {
        {"smallest second", {P(30), P(10), P(20)}, 0, 1},
        {"identical times: the first listed", {P(10), P(10), P(20)}, 0, 0},
        {"identical times later in the list", {P(20), P(10), P(10)}, 0, 1},
        {"a single file", {P(5)}, 0, 0},
        {"one file vanished: nothing goes this call", {P(30), P(10), P(20)}, 1, -1},
        {"a listed time of 0 comes before the empty place", {P(30), P(0), P(20)}, 1, 1},
        {"a negative time too", {P(30), P(-5), P(20)}, 2, 1},
        {"no file listed", {}, 3, -1},
        {"same second: the smaller nanosecond", {P(10, 900), P(10, 100), P(10, 500)}, 0, 1},
        {"same second, listed last", {P(10, 2), P(10, 3), P(10, 1)}, 0, 2},
        {"same second and nanosecond: the first listed", {P(10, 7), P(10, 7)}, 0, 0},
        {"the second decides before the nanosecond", {P(11, 0), P(10, 999999999)}, 0, 1},
        {"a future time before every past one", {P(10), F(500), P(5)}, 0, 1},
        {"the earliest future time first", {F(900), F(500, 2), F(500, 1)}, 0, 2},
        {"a future time before a vanished file", {P(30), F(99)}, 1, 1},
        // The count saw a full file that another writer's trim then
        // deleted; a record file made since fills its place.
        {"a file made in place of one counted: nothing goes", {P(40)}, 0, -1, {0}},
        {"the listed files one byte below the limit", {P(30), P(10)}, 0, -1, {4, 5}},
        {"the listed files exactly at the limit", {P(30), P(10)}, 0, 1, {4, 6}},
        {"sizes that would wrap count as over the limit", {P(30), P(10)}, 0, 1,
         {UINT64_MAX, 2}},
    };
    for (const Row& r : rows) {
        std::vector<korvane::trim_place> places(r.filled.size() + r.empty);
        for (auto& p : places) {
            p.age = P(0);
            p.size = 0;
            p.name[0] = '\0';
        }
        for (size_t i = 0; i < r.filled.size(); ++i) {
            places[i].age = r.filled[i];
            places[i].size = r.sizes.empty() ? 10 : r.sizes[i];
            snprintf(places[i].name, sizeof places[i].name, "f%zu", i);
        }
        const korvane::trim_place* chosen =
            korvane::choose_trim_place(places.data(), places.size(), 10);
        int got = chosen ? static_cast<int>(chosen - places.data()) : -1;
        EXPECT_EQ(got, r.expected) << r.what;
    }
}

// As in the root pass: a file dated later than the trim's start is judged
// by the clock read again, so one written while the trim ran stays.
TEST(ModuleTrimTest, FileDatedAfterTheStartIsJudgedByTheClockReadAgain) {
    struct Case {
        const char* what;
        // fresh.txt is dated start + 5. A second reading of start + 10 puts it in the past, where
        // old.txt at start - 100 is older and goes. A reading still at start leaves it in the
        // future, and a future time goes first.
        time_t second_reading;  // offset from the start
        const char* deleted;
        const char* kept;
    };
    const Case cases[] = {
        {"clock moved on past the file's time", 10, "old.txt", "fresh.txt"},
        {"clock still at the start", 0, "fresh.txt", "old.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRoot root;
        set_file_size(root, "1");
        std::string module = root.module_dir("power");
        const time_t start = time(nullptr);
        // Each file alone reaches the limit, so one is deleted in either case and only the second
        // reading decides which.
        build_tree(root, module,
                   {file_node("old.txt", MiB, start - 100), file_node("fresh.txt", MiB, start + 5)});
        // The readings are handed out in order, the first as the start of the trim. old.txt is
        // earlier than the start and needs no further reading, so a count of 2 shows the clock is
        // read again for fresh.txt alone.
        TestClock clock({start, start + c.second_reading});
        trim_module_at(module);
        EXPECT_EQ(clock.readings(), 2) << "the start, then once for the later file";
        EXPECT_FALSE(exists(module + "/" + c.deleted));
        EXPECT_TRUE(exists(module + "/" + c.kept));
    }
}
