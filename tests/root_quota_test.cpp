// The whole-root pass: stray entries, the total of the module directories,
// and the purge of the module unchanged longest.
#include "messages.h"
#include "quota/root_quota.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quota/limits.h"
#include "quota/module_trim.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/file_tree.h"
#include "support/record_passes.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// Together with the 100-character file name plus ".txt" used in Table, this gives a relative path
// of 120 + 1 + 104 = 225 characters, while both names stay below the usual 255-byte limit for a
// single name.
const std::string LONG_MODULE(120, 'm');

// Trims the directory at `path` through a descriptor, as the writer does:
// a link there is never opened.
void trim_module_through(const std::string& path) {
    // `dir` owns the descriptor until the function returns, so the trim works on the directory
    // that was opened even if the name at `path` is given to something else meanwhile.
    korvane::unique_fd dir = open_module_dir(path);
    trim_module_dir_now(dir.get(), path.c_str());
}

// Replaces the whole settings file, so a key written earlier is gone afterwards. A test needing a
// second key, such as file_size, writes the file itself. Call it before the pass that is to use
// the limit.
void set_dir_size(const TestRoot& root, const char* megabytes) {
    write_text(root.app_settings(), shared_prefs({{"dir_size", megabytes}}));
}

// One row of Table. Dated directories stand after their files in `nodes`, because creating a file
// in a directory changes that directory's modification time and would undo a date set earlier.
struct Case {
    const char* what;
    const char* dir_size;  // megabytes
    std::vector<Node> nodes;
    // Paths here and in `absent` are relative to the log root. One with a leading slash, such as
    // "/outside/big", lies under the test root's prefix, beside the log root.
    std::vector<std::string> present;  // after one pass
    std::vector<std::string> absent;
};

}  // namespace

// Writes no settings file, so the default limit applies. The two passes sit on either side of the
// boundary: 26,214,399 bytes purge nothing, 26,214,400 purge a module.
TEST(RootQuotaTest, DefaultLimitPurgesAt25MiB) {
    TestRoot root;
    ASSERT_EQ(korvane::max_root_size(), 25u * MiB) << "the test root resets the limits to their defaults";
    const time_t nine = DAY + 9 * HOUR;
    build_tree(root, root.log_root(), {file_node("A/a", 25 * MiB - 1), dir_node("A", nine)});
    enforce_root_quota_now();
    EXPECT_TRUE(exists(root.module_dir("A") + "/a")) << "one byte below 25 MiB";

    // Adds the one missing byte to the same root. A is left untouched and keeps its time, an hour
    // older than B's, so the limit is reached and A is the module to go.
    build_tree(root, root.log_root(), {file_node("B/b", 1), dir_node("B", nine + HOUR)});
    enforce_root_quota_now();
    EXPECT_FALSE(exists(root.module_dir("A")));
    EXPECT_TRUE(exists(root.module_dir("B") + "/b"));
}

// The byte counts aim at the exact boundary: 600000 + 448576 = 1048576, which is 1 MiB and already
// purges, while 448575 leaves the total one byte short. Where a row expects a module to survive
// over the limit, as A does with 2 MiB in "one module per pass", it is because a pass ends after
// one candidate.
TEST(RootQuotaTest, Table) {
    // The smaller time is the longer unchanged: `eight` goes before `nine`, and `nine` before
    // `ten`.
    const time_t nine = DAY + 9 * HOUR, ten = DAY + 10 * HOUR, eight = DAY + 8 * HOUR;
    // Stray files and stray links differ as candidates. A stray file dated `eight` takes the place
    // of A dated `ten`, so A survives that pass; a link L with the same date does not, and A is
    // purged. Subdirectories matter in two ways: their files are left out of the total, so 1 MiB +
    // 0.5 MiB stays under 2 MiB despite another 1.5 MiB in A/sub, and a module with nothing else
    // in it gives up its turn to the next oldest.
    const Case cases[] = {
        {"total one byte below the limit: nothing is deleted",
         "1",
         {dir_node("A"), file_node("A/a", 600000), dir_node("B"), file_node("B/b", 448575),
          dir_node("A", ten), dir_node("B", nine)},
         {"A/a", "B/b"},
         {}},
        {"total exactly at the limit: the module unchanged longest is purged",
         "1",
         {file_node("A/a", 600000), file_node("B/b", 448576), dir_node("A", ten),
          dir_node("B", nine)},
         {"A/a"},
         {"B"}},
        {"one byte over the limit: purged",
         "1",
         {file_node("A/a", 600000), file_node("B/b", 448577), dir_node("A", nine),
          dir_node("B", ten)},
         {"B/b"},
         {"A"}},
        {"one module per pass",
         "1",
         {file_node("A/a", 2 * MiB), file_node("B/b", 2 * MiB), dir_node("A", nine),
          dir_node("B", eight)},
         {"A/a"},
         {"B"}},
        {"files in a subdirectory are not counted",
         "2",
         {file_node("A/a", MiB), file_node("A/sub/x", 3 * MiB / 2), file_node("B/b", MiB / 2),
          dir_node("A", nine), dir_node("B", ten)},
         {"A/a", "A/sub/x", "B/b"},
         {}},
        {"a purged module keeps its subdirectory, and so stays",
         "2",
         {file_node("A/a", 2 * MiB), file_node("A/sub/x", 10), file_node("B/b", 1),
          dir_node("A", nine), dir_node("B", ten)},
         {"A", "A/sub/x", "B/b"},
         {"A/a"}},
        {"links in a module are neither counted nor followed",
         "1",
         {file_node("/outside/big", 4 * MiB), file_node("A/a", 100),
          link_node("A/file_link", "/outside/big"), link_node("A/dir_link", "/outside"),
          file_node("B/b", 100), dir_node("A", nine), dir_node("B", ten)},
         {"A/a", "A/file_link", "A/dir_link", "B/b", "/outside/big"},
         {}},
        {"a link in a purged module goes, its target stays",
         "1",
         {file_node("/outside/big", 10), file_node("A/a", MiB),
          link_node("A/file_link", "/outside/big"), dir_node("A", nine)},
         {"/outside/big"},
         {"A"}},
        {"a link to an outside directory planted as a module is a stray: the link goes, not its "
         "files",
         "1",
         {file_node("/outside/big", 4 * MiB), file_node("/outside/small", 10),
          link_node("L", "/outside", eight), file_node("A/a", 100), dir_node("A", ten)},
         {"A/a", "/outside/big", "/outside/small"},
         {"L"}},
        {"a planted link never is the candidate, over the limit either",
         "1",
         {file_node("/outside/big", 10), link_node("L", "/outside", eight), file_node("A/a", MiB),
          dir_node("A", ten)},
         {"/outside/big"},
         {"L", "A"}},
        {"an empty module unchanged longest is purged, and no other module",
         "1",
         {dir_node("E"), file_node("B/b", MiB), dir_node("E", eight), dir_node("B", ten)},
         {"B/b"},
         {"E"}},
        {"a module holding only subdirectories is passed over",
         "1",
         {file_node("S/sub/x", 10), dir_node("S/sub2"), file_node("B/b", MiB),
          dir_node("S", eight), dir_node("B", ten)},
         {"S/sub/x", "S/sub2"},
         {"B"}},
        {"a module holding a subdirectory and a file is purged of the file",
         "1",
         {file_node("S/sub/x", 10), file_node("S/f", 10), file_node("B/b", MiB),
          dir_node("S", eight), dir_node("B", ten)},
         {"S/sub/x", "B/b"},
         {"S/f"}},
        {"a stray file unchanged longest is the candidate: that pass purges nothing",
         "1",
         {file_node("stray.txt", 10, eight), file_node("A/a", MiB), dir_node("A", ten)},
         {"A/a"},
         {"stray.txt"}},
        {"a stray file newer than a module does not stop its purge",
         "1",
         {file_node("stray.txt", 10, ten), file_node("A/a", MiB), dir_node("A", nine)},
         {},
         {"stray.txt", "A"}},
        {"a 120-character module name is counted",
         "1",
         {file_node(LONG_MODULE + "/" + std::string(100, 'f') + ".txt", 600000),
          file_node("B/b", 448576), dir_node(LONG_MODULE, ten), dir_node("B", nine)},
         {LONG_MODULE + "/" + std::string(100, 'f') + ".txt"},
         {"B"}},
        {"a 120-character module name is purged",
         "1",
         {file_node(LONG_MODULE + "/" + std::string(100, 'f') + ".txt", MiB),
          dir_node(LONG_MODULE, nine)},
         {},
         {LONG_MODULE}},
        {"a stray file and a stray link in the root go, the link's target stays",
         "25",
         {file_node("/outside/target", 10), file_node("stray.txt", 10),
          link_node("stray_link", "/outside/target"), file_node("A/a", 10)},
         {"A/a", "/outside/target"},
         {"stray.txt", "stray_link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each row: besides giving an empty tree it resets the limits, which
        // otherwise outlive the settings file they were read from.
        TestRoot root;
        set_dir_size(root, c.dir_size);
        build_tree(root, root.log_root(), c.nodes);
        LogCapture log;
        enforce_root_quota_now();
        for (const auto& p : c.present) EXPECT_TRUE(exists(resolve(root, root.log_root(), p))) << p;
        for (const auto& p : c.absent) EXPECT_FALSE(exists(resolve(root, root.log_root(), p))) << p;
    }
}

// The limit read from the settings is process state that a later pass does not reset when the key
// or the file is gone. The modules hold 1 MiB, far below the 25 MiB default, so their purge shows
// that the old limit still applies.
TEST(RootQuotaTest, LimitStaysInForceAfterTheKeyIsRemoved) {
    TestRoot root;
    set_dir_size(root, "1");
    // This pass is needed although the root holds nothing: it reads the 1 MiB limit from the
    // settings. The return value tells whether a module was purged.
    EXPECT_FALSE(enforce_root_quota_now()) << "nothing to purge";
    ASSERT_EQ(korvane::max_root_size(), 1u * MiB);

    write_text(root.app_settings(), shared_prefs({}));
    build_tree(root, root.log_root(), {file_node("A/a", MiB), dir_node("A", DAY)});
    EXPECT_TRUE(enforce_root_quota_now()) << "A was purged";
    EXPECT_EQ(korvane::max_root_size(), 1u * MiB);
    EXPECT_FALSE(exists(root.module_dir("A")));

    unlink(root.app_settings().c_str());
    build_tree(root, root.log_root(), {file_node("B/b", MiB), dir_node("B", DAY)});
    enforce_root_quota_now();
    EXPECT_FALSE(exists(root.module_dir("B"))) << "a missing settings file keeps the limit too";
}

// Four modules of 512 KiB share one modification time, 2 MiB against a limit of 1 MiB. After one
// purge 1.5 MiB remain, still over the limit, yet the other three must stay.
TEST(RootQuotaTest, TiesGoToTheFirstListed) {
    TestRoot root;
    set_dir_size(root, "1");
    const time_t nine = DAY + 9 * HOUR;
    std::vector<Node> nodes;
    for (const char* m : {"A", "B", "C", "D"})
        nodes.push_back(file_node(std::string(m) + "/f", MiB / 2));
    // A second loop, so that the directories are dated after their files exist; otherwise the
    // times would differ and there would be no tie.
    for (const char* m : {"A", "B", "C", "D"}) nodes.push_back(dir_node(m, nine));
    build_tree(root, root.log_root(), nodes);
    // The listing order belongs to the file system and need not be alphabetical. It is read before
    // the pass, while all four names are still there.
    std::vector<std::string> order = listing_order(root.log_root());
    ASSERT_EQ(order.size(), 4u);

    enforce_root_quota_now();
    EXPECT_FALSE(exists(root.module_dir(order[0]))) << order[0] << " is listed first";
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_TRUE(exists(root.module_dir(order[i]))) << order[i];
}

// Both modules carry the same second, so comparing whole seconds would call it a tie and purge the
// one listed first. Rows one and three expect position 1 to go instead, which needs the
// nanoseconds: in the last row 4 is older than 5.
TEST(RootQuotaTest, WithinOneSecondTheNanosecondDecides) {
    struct Row {
        const char* what;
        long first_listed_ns, second_listed_ns;
        // An index into `order`, 0 or 1, so `1 - purged` is the module that must stay.
        int purged;  // listing position
    } rows[] = {
        {"the module listed first is newer", 900000000, 100, 1},
        {"the module listed second is newer", 100, 900000000, 0},
        {"one nanosecond apart", 5, 4, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TestRoot root;
        set_dir_size(root, "1");
        build_tree(root, root.log_root(), {file_node("A/a", MiB / 2), file_node("B/b", MiB / 2)});
        std::vector<std::string> order = listing_order(root.log_root());
        ASSERT_EQ(order.size(), 2u);
        // Times are assigned by listing position, so they can be set only once the order is known.
        // The files were made before that, and their creation no longer disturbs the times.
        set_mtime_ns(root.module_dir(order[0]), DAY, r.first_listed_ns);
        set_mtime_ns(root.module_dir(order[1]), DAY, r.second_listed_ns);
        enforce_root_quota_now();
        EXPECT_FALSE(exists(root.module_dir(order[r.purged]))) << order[r.purged];
        EXPECT_TRUE(exists(root.module_dir(order[1 - r.purged]))) << order[1 - r.purged];
    }
}

TEST(RootQuotaTest, TimesAfterNowArePurgedFirstTheCurrentSecondNever) {
    // Modules last changed before the clock was set back carry times later
    // than now: they go before every module changed since, the earliest of
    // them first. A module changed in the current second never goes. Each
    // module alone reaches the limit, so each pass purges one. The clock
    // stays in the current second.
    TestRoot root;
    set_dir_size(root, "1");
    const time_t now = time(nullptr);
    // Holds the passes at `now`. With the real clock a second could pass between them, and
    // "current" would become an ordinary old module.
    TestClock clock(now);
    std::vector<Node> nodes;
    for (const char* m : {"past", "near", "far", "current"})
        nodes.push_back(file_node(std::string(m) + "/a", MiB));
    nodes.push_back(dir_node("past", now - 2 * HOUR));
    nodes.push_back(dir_node("near", now + HOUR));
    nodes.push_back(dir_node("far", now + 2 * HOUR));
    nodes.push_back(dir_node("current", now));
    build_tree(root, root.log_root(), nodes);
    std::vector<std::string> gone;
    // The fourth pass has only "current" left, whose 1 MiB still reaches the limit. It must purge
    // nothing, so the limit is no reason to take a module of the current second.
    for (int pass = 0; pass < 4; ++pass) {
        enforce_root_quota_now();
        for (const char* m : {"past", "near", "far", "current"}) {
            // Records a module at the first pass that finds it missing. As one module goes per
            // pass, `gone` ends up in purge order: near (now + 1 h), far (now + 2 h), then past
            // (now - 2 h).
            if (!exists(root.module_dir(m)) &&
                std::find(gone.begin(), gone.end(), m) == gone.end())
                gone.push_back(m);
        }
    }
    EXPECT_EQ(gone, (std::vector<std::string>{"near", "far", "past"}));
    EXPECT_TRUE(exists(root.module_dir("current") + "/a"));
}

// The modules hold 10 bytes against 25 MiB, so whatever disappears here goes for being a stray and
// not because of the limit.
TEST(RootQuotaTest, StrayEntriesAndTheirMessages) {
    TestRoot root;
    set_dir_size(root, "25");
    std::string r = root.log_root();
    build_tree(root, r,
               {file_node("/outside/target", 10), file_node("stray.txt", 10),
                link_node("stray_link", "/outside/target"), link_node("dir_link", "/outside"),
                link_node("dangling", "/nowhere"), fifo_node("pipe"), file_node("A/a", 10)});
    LogCapture log;
    enforce_root_quota_now();
    // The removed entries are reported with the text of ENOENT, while the FIFO, which stays, is
    // reported with that of ENOTDIR. The link to a directory counts as a link here, and the
    // dangling one goes although its target does not exist.
    for (const char* gone : {"stray.txt", "stray_link", "dir_link", "dangling"}) {
        EXPECT_FALSE(exists(r + "/" + gone)) << gone;
        EXPECT_TRUE(log.contains("Open Directory " + r + "/" + gone +
                                 " Error：No such file or directory\n"))
            << gone << "\n"
            << log.all();
    }
    EXPECT_TRUE(exists(r + "/pipe")) << "only files and links are strays";
    EXPECT_TRUE(log.contains("Open Directory " + r + "/pipe Error：Not a directory\n"))
        << log.all();
    EXPECT_TRUE(exists(root.path("/outside/target")));
    EXPECT_TRUE(exists(r + "/A/a"));
    // Four removed strays and the FIFO make five; the ordinary module A adds no message.
    EXPECT_EQ(log.messages().size(), 5u) << log.all();
}

// Covers two states in turn: no log root at all, then a regular file under its name. Unlike a root
// that may not be read, neither is reported, and the file keeps its contents.
TEST(RootQuotaTest, MissingRootOrFileInItsPlaceIsQuiet) {
    TestRoot root;
    LogCapture log;
    enforce_root_quota_now();
    write_text(root.log_root(), "not a directory");
    enforce_root_quota_now();
    EXPECT_EQ(read_text(root.log_root()), "not a directory");
    EXPECT_EQ(log.all(), "");
}

// A link standing for the log root itself is followed, unlike a link inside the root, which is
// removed as a stray.
TEST(RootQuotaTest, LogRootReachedThroughALinkIsScanned) {
    TestRoot root;
    set_dir_size(root, "1");
    std::string real = root.path("/data/real_plog");
    build_tree(root, real, {file_node("A/a", MiB), dir_node("A", DAY)});
    // symlink() fails if the name already exists, so the tree is built at the real directory and
    // the log root's own path is left free for the link.
    ASSERT_EQ(symlink(real.c_str(), root.log_root().c_str()), 0);
    enforce_root_quota_now();
    EXPECT_FALSE(exists(real + "/A"));
}

TEST(RootQuotaTest, UnreadableRootIsReported) {
    TestRoot root;
    // The child runs without privileges and must be able to reach the log root, so that the
    // refusal comes from the root's own mode.
    ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
    build_tree(root, root.log_root(), {file_node("A/a", 10)});
    // Mode 0311 takes away reading but leaves searching: the directory cannot be listed, yet A/a
    // can still be reached by path for the last check. It is set after the tree is built.
    ASSERT_EQ(chmod(root.log_root().c_str(), 0311), 0);
    LogCapture log;
    ASSERT_EQ(run_in_child(child_rights::unprivileged, [] { enforce_root_quota_now(); }), "");
    EXPECT_EQ(log.all(), "Open Directory " + root.log_root() + " Error：Permission denied\n");
    EXPECT_TRUE(exists(root.log_root() + "/A/a"));
}

TEST(RootQuotaTest, UnreadableEntryStatusIsReportedWith190) {
    // A root that may be listed but not searched: its entries' status
    // cannot be read.
    TestRoot root;
    ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
    std::string r = root.log_root();
    build_tree(root, r, {file_node("stray.txt", 10), file_node("A/a", MiB), dir_node("A", DAY)});
    // Mode 0444 is the reverse case: names can be listed, but without the search bit a status call
    // on an entry fails with EACCES.
    ASSERT_EQ(chmod(r.c_str(), 0444), 0);
    LogCapture log;
    ASSERT_EQ(run_in_child(child_rights::unprivileged, [] { enforce_root_quota_now(); }), "");
    // Search permission has to return before the checks below, or exists() could not reach the
    // entries unless the test runs as root.
    ASSERT_EQ(chmod(r.c_str(), 0755), 0);
    for (const char* name : {"stray.txt", "A"}) {
        EXPECT_TRUE(log.contains(
            formatted(MSG_ROOT_ENTRY_STAT_FAIL, (r + "/" + name).c_str(), "Permission denied")))
            << log.all();
    }
    // One message for each entry and none for the root, whose listing succeeded. An entry of
    // unknown status is left alone, even the stray file that would otherwise be removed.
    EXPECT_EQ(log.messages().size(), 2u) << log.all();
    EXPECT_TRUE(exists(r + "/stray.txt"));
    EXPECT_TRUE(exists(r + "/A/a"));
}

TEST(RootQuotaTest, PlantedLinkToAnOutsideDirectoryLeavesItsFiles) {
    // The order of a record write: the root pass, then the trim of the
    // module the record is headed for, here the planted link.
    TestRoot root;
    // Both limits are 1 MB while the outside files are 2 MiB each, so following the link in either
    // the root pass or the module trim would put them up for deletion.
    write_text(root.app_settings(), shared_prefs({{"dir_size", "1"}, {"file_size", "1"}}));
    std::string outside = root.path("/outside");
    build_tree(root, outside,
               {file_node("old.txt", 2 * MiB, DAY), file_node("new.txt", 2 * MiB, DAY + HOUR)});
    make_dirs(root.log_root());
    std::string planted = root.module_dir("planted");
    ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
    set_mtime(planted, DAY);
    ASSERT_TRUE(exists(outside + "/old.txt"));
    ASSERT_TRUE(exists(outside + "/new.txt"));

    enforce_root_quota_now();
    trim_module_through(planted);
    EXPECT_FALSE(exists(planted)) << "the link itself is a stray";
    EXPECT_TRUE(exists(outside + "/old.txt"));
    EXPECT_TRUE(exists(outside + "/new.txt"));

    // Planted again after the pass removed it: still never followed.
    ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
    // The order is reversed this time. Above, the pass had already removed the link when the trim
    // ran; here the trim meets the link itself, and the pass comes after it.
    trim_module_through(planted);
    enforce_root_quota_now();
    EXPECT_TRUE(exists(outside + "/old.txt"));
    EXPECT_TRUE(exists(outside + "/new.txt"));
}

TEST(RootQuotaTest, ModuleSwappedForALinkNeverRedirectsThePurge) {
    // Another process keeps swapping the module directory for a link to a
    // directory outside the root while passes run; whatever the timing, the
    // outside files stay.
    TestRoot root;
    set_dir_size(root, "1");
    std::string r = root.log_root();
    std::string module = r + "/A";
    std::string aside = root.path("/data/aside");
    std::string outside = root.path("/outside");
    build_tree(root, outside, {file_node("keep1", MiB), file_node("keep2", MiB)});
    make_dirs(r);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            // Fails while the module is missing, for instance just after a purge; the loop then
            // tries again until the main thread has made it anew.
            if (rename(module.c_str(), aside.c_str()) != 0) continue;
            // Each step may lose a race with the pass: results unchecked.
            if (symlink(outside.c_str(), module.c_str()) == 0) unlink(module.c_str());
            // The main thread may have made a new, filled module in the meantime, and rename()
            // cannot replace a directory that is not empty. The copy set aside is then deleted,
            // since left in place it would block the next rename to `aside`.
            if (rename(aside.c_str(), module.c_str()) != 0) remove_tree(aside);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Re-make the module as an old, full directory where it is missing;
        // never through the link, and racing the swapper, so no result is
        // checked.
        mkdir(module.c_str(), 0777);
        // O_NOFOLLOW makes the open fail if the link is in place at that moment. From here on the
        // work goes through `d`, so a later swap of the name cannot lead the writes outside.
        int d = open(module.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (d >= 0) {
            int f = openat(d, "a", O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (f >= 0) {
                // Sets the size without writing data, which keeps 2000 rounds cheap. At 1 MiB the
                // module reaches the limit by itself.
                if (ftruncate(f, MiB) != 0) ADD_FAILURE() << "ftruncate: " << strerror(errno);
                close(f);
            }
            struct timespec old_times[2] = {{DAY, 0}, {DAY, 0}};
            // Comes after the file is created, because that gives the directory the present time,
            // and a module of the current second is not purged.
            futimens(d, old_times);
            close(d);
        }
        enforce_root_quota_now();
    }
    // The flag must be set before join(), since the swapper's loop ends on nothing else.
    stop.store(true);
    swapper.join();
    EXPECT_TRUE(exists(outside + "/keep1"));
    EXPECT_TRUE(exists(outside + "/keep2"));
}

// An entry dated later than the pass's start is judged by the clock read
// again after its status: changed while the pass ran, it is of the current
// second and stays; only when the clock still says the start is it one set
// before the clock went back, and goes first.
TEST(RootQuotaTest, EntryDatedAfterThePassStartIsJudgedByTheClockReadAgain) {
    struct Case {
        const char* what;
        // With "fresh" dated start + 5, an offset of 10 puts the second reading past it, so it
        // counts as just changed and "old" goes. With offset 0 its date still lies ahead of the
        // clock, and it goes before "old".
        time_t second_reading;  // offset from the start; the first is the start
        const char* purged;
        const char* kept;
    };
    const Case cases[] = {
        {"clock moved on past the entry's time", 10, "old", "fresh"},
        {"clock still at the start", 0, "fresh", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRoot root;
        set_dir_size(root, "1");
        const time_t start = time(nullptr);
        // Either module reaches the 1 MiB limit alone, so a purge is due in both rows and only the
        // choice between the two is tested.
        build_tree(root, root.log_root(),
                   {file_node("old/a", MiB), file_node("fresh/a", MiB), dir_node("old", start - 100),
                    dir_node("fresh", start + 5)});
        TestClock clock({start, start + c.second_reading});
        enforce_root_quota_now();
        // "old", dated before the start, causes no reading of its own. The count would rise if the
        // pass read the clock again for every entry.
        EXPECT_EQ(clock.readings(), 2) << "the start, then once for the later entry";
        EXPECT_FALSE(exists(root.module_dir(c.purged)));
        EXPECT_TRUE(exists(root.module_dir(c.kept) + "/a"));
    }
}
