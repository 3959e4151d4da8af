// plog show -n over its index of the store: whatever the index says (none,
// stale, lying, unwritable), the records shown are a full read's last N.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// Long past: no writer is inside these files.
constexpr time_t STILL = 1600000000;

// Gives the header for the moment `second` seconds after 10:00:00, so 3661 becomes 11:01:01. From
// 0 to 50399 (23:59:59) the length stays the same, which the row that swaps one header for another
// in place relies on.
std::string header(int second) {
    char text[64];
    snprintf(text, sizeof text, "\r\n2024-05-01 %02d:%02d:%02d\r\nV1\r\n", 10 + second / 3600,
             second / 60 % 60, second % 60);
    return text;
}

// `count` records from `second` on, one in three with a header whose time
// rises by `step` (falls, with a negative one), the others without.
std::string records(const std::string& tag, int second, int count, int step = 1) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        // The division comes before the multiplication, so the time moves by `step` once in three
        // records. With records("beta", 50, 200) the last header is at record 198: 50 + 66 = 116
        // seconds, or 10:01:56.
        if (i % 3 == 0) bytes += header(second + i / 3 * step);
        // One in seven has the needle, out of step with the headers: record 21 has both, record 7
        // only the needle. A search therefore also selects records whose time comes from a header
        // it leaves out.
        bytes += tag + " record " + std::to_string(i) + (i % 7 == 0 ? " needle" : "") + "\r\n";
    }
    return bytes;
}

// A line stands for a record here, since the planted texts have no line breaks inside them. The
// comparison with `n` keeps the unsigned subtraction from wrapping when fewer lines exist, and
// then all of them are returned.
std::string last_lines(const std::string& out, size_t n) {
    std::vector<std::string> lines = lines_of(out);
    std::string tail;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
    return tail;
}

std::string first_lines(const std::string& out, size_t n) {
    std::vector<std::string> lines = lines_of(out);
    std::string head;
    for (size_t i = 0; i < lines.size() && i < n; ++i) head += lines[i] + "\n";
    return head;
}

// status --json's modules, their record times among them (what comes
// before them, free space, may change from run to run).
std::string modules_of(const std::string& status) {
    size_t at = status.find("\"modules\":");
    return at == std::string::npos ? std::string() : status.substr(at);
}

// Selections of records, each read whole and with -n.
std::vector<std::string> selections() {
    // gamma and delta are the modules whose clocks run backwards. The two time bounds are seconds
    // 60 and 40 on the scale of header(), inside alpha's and gamma's times, so a selection has to
    // cut through files.
    std::vector<std::string> all = {"", "--module gamma --module delta", "--since '2024-05-01 10:01:00'",
                                    "--until '2024-05-01 10:00:40'"};
#ifdef PLOG_HAS_REGEX
    all.push_back("--grep needle");
#endif
    return all;
}

// The rows of CHANGES are lambdas outside the class, so the members they call are public, the
// inherited plog included.
class PlogIndexTest : public PlogReadingTest {
  public:
    std::string prefix() const { return root.prefix(); }
    using PlogReadingTest::plog;

    void plant_in(const std::string& dir, const std::string& module, const std::string& file,
                  const std::string& bytes) {
        make_dirs(dir + "/" + module);
        write_text(dir + "/" + module + "/" + file, bytes);
        // All planted files share one time, so a row that keeps the time leaves nothing to notice
        // in it.
        set_mtime(dir + "/" + module + "/" + file, STILL);
    }

  protected:
    std::string store(const std::string& name) { return root.path("/stores/" + name); }

    // Files whose times rise, one that starts ahead of the others and one
    // whose clock falls back: runs of every length.
    void plant_store(const std::string& dir) {
        // Header times in seconds run from 0 to 99 here and from 50 to 116 in beta, so a merge has
        // to alternate between the two.
        plant_in(dir, "alpha", "alpha_log_2024-05-01_100000.txt", records("alpha", 0, 300));
        plant_in(dir, "beta", "beta_log_2024-05-01_100000.txt", records("beta", 50, 200));
        // The headers climb from 90 to 109, fall back to 20, climb to 49 and jump to 95.
        plant_in(dir, "gamma", "gamma_log_2024-05-01_100000.txt",
                 records("gamma", 90, 60) + records("gamma-back", 20, 90) + records("gamma-late", 95, 30));
        // The step of -2 takes the headers from 200 down to 174. The other delta file starts with
        // a record that has no header before it in that file.
        plant_in(dir, "delta", "delta_log_2024-05-01_100000.txt", records("delta", 200, 40, -2));
        plant_in(dir, "delta", "delta_log_2024-05-01_100500.txt", "headerless first\r\n" + records("delta2", 60, 40));
    }

    std::string index_dir() { return root.prefix() + "/cache/plog/index"; }

    // -n N (with `options`) against the full read's last N, and -r's first N.
    void expect_tail_exact(const std::string& dir, const std::string& options) {
        std::string base = "show --no-pager --root '" + dir + "' " + options;
        PlogOutcome full = plog(base);
        ASSERT_EQ(full.status, 0) << full.err;
        PlogOutcome reversed = plog(base + " -r");
        // The planted store has 761 records, so 250 ends inside it and 100000 asks for more than
        // there is, where -n must give the full read.
        for (size_t n : {1, 2, 7, 40, 250, 100000}) {
            SCOPED_TRACE("-n " + std::to_string(n) + " " + options);
            PlogOutcome tail = plog(base + " -n " + std::to_string(n));
            EXPECT_EQ(tail.status, 0) << tail.err;
            EXPECT_EQ(tail.out, last_lines(full.out, n));
            // With -r the newest N are still the ones wanted, only printed the other way round, so
            // they are the head of the reversed full read.
            PlogOutcome newest_first = plog(base + " -r -n " + std::to_string(n));
            EXPECT_EQ(newest_first.out, first_lines(reversed.out, n));
        }
    }
};

struct change_row {
    const char* name;
    // Changes the store (its directory) or the cache after an index was made.
    std::function<void(PlogIndexTest*, const std::string&)> change;
};

void append(const std::string& path, const std::string& bytes, bool keep_time) {
    // The time is read before the write moves it. With `keep_time` it is put back afterwards, and
    // the modification time no longer shows that the file grew.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (keep_time) set_mtime(path, st.st_mtime);
}

// Rewrites the bytes of `path` in place (the same inode), its time kept.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Without O_CREAT the file has to exist already, and truncating it keeps the inode, unlike the
    // row that renames a new file over the old one.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    set_mtime(path, st.st_mtime);
}

const change_row CHANGES[] = {
    {"an index just made", [](PlogIndexTest*, const std::string&) {}},
    {"no index", [](PlogIndexTest* t, const std::string&) { remove_tree(t->prefix() + "/cache"); }},
    {"an index that is no index",
     [](PlogIndexTest* t, const std::string&) {
         // The index files keep their names and lose their content, so a lookup by name still
         // finds something.
         for (const std::string& name : list_dir(t->prefix() + "/cache/plog/index")) {
             write_text(t->prefix() + "/cache/plog/index/" + name, "PLOGIDX1 and then nothing whole");
         }
     }},
    {"a cache that cannot be written (a link where its directory goes)",
     [](PlogIndexTest* t, const std::string&) {
         // The link leads to a real, empty directory. Following it would succeed, and the test
         // looks there afterwards for anything written.
         remove_tree(t->prefix() + "/cache/plog");
         make_dirs(t->prefix() + "/elsewhere");
         ASSERT_EQ(symlink((t->prefix() + "/elsewhere").c_str(), (t->prefix() + "/cache/plog").c_str()), 0);
     }},
    {"records appended: later, earlier and without a header",
     [](PlogIndexTest*, const std::string& dir) {
         // The three appends differ in time: 400 to 409 lies after alpha's last header at 99, 10
         // to 19 lies before beta's first at 50, and the line added to delta has no header of its
         // own.
         append(dir + "/alpha/alpha_log_2024-05-01_100000.txt", records("alpha-more", 400, 30), false);
         append(dir + "/beta/beta_log_2024-05-01_100000.txt", records("beta-old", 10, 30), false);
         append(dir + "/delta/delta_log_2024-05-01_100500.txt", "no header appended\r\n", false);
     }},
    {"appended with the time set back",
     [](PlogIndexTest*, const std::string& dir) {
         append(dir + "/gamma/gamma_log_2024-05-01_100000.txt", records("gamma-more", 300, 12), true);
     }},
    {"an open last record appended, then closed",
     [](PlogIndexTest* t, const std::string& dir) {
         std::string path = dir + "/alpha/alpha_log_2024-05-01_100000.txt";
         append(path, header(500) + "open", true);
         // This read happens while the last record has no line end, so it may leave an index made
         // at that point. The next append turns the same record into "open and closed", which
         // later reads have to show without the cut mark.
         PlogOutcome shown = t->plog("show --no-pager --root '" + dir + "' -n 3");
         EXPECT_NE(shown.out.find("open [cut]"), std::string::npos) << shown.out;
         append(path, " and closed\r\n" + header(501) + "after\r\n", true);
     }},
    {"changed in the middle, same size, time set back",
     [](PlogIndexTest*, const std::string& dir) {
         std::string path = dir + "/alpha/alpha_log_2024-05-01_100000.txt";
         std::string bytes = read_text(path);
         size_t at = bytes.find(header(30));
         ASSERT_NE(at, std::string::npos);
         // The header of alpha's record 90 goes from 10:00:30 to 12:30:00, and record 93 falls
         // back to 10:00:31. Size, inode and modification time all stay as they were.
         bytes.replace(at, header(30).size(), header(9000));  // the same length
         rewrite_in_place(path, bytes);
     }},
    {"the last indexed record changed, then records appended",
     [](PlogIndexTest*, const std::string& dir) {
         std::string path = dir + "/beta/beta_log_2024-05-01_100000.txt";
         std::string bytes = read_text(path);
         // The last ten records: the last indexed one among them.
         for (size_t at = bytes.find("beta record 19"); at != std::string::npos;
              at = bytes.find("beta record 19", at + 1)) {
             // The search also finds record 19 itself, whose number is followed by "\r", and that
             // one is left alone. Records 190 to 199 become "Beta record 190" and so on, with no
             // change in length.
             if (bytes.compare(at, 15, "beta record 19\r") != 0) bytes[at] = 'B';
         }
         rewrite_in_place(path, bytes + records("beta-more", 500, 9));
     }},
    {"replaced by another file of the same size and time",
     [](PlogIndexTest*, const std::string& dir) {
         std::string path = dir + "/beta/beta_log_2024-05-01_100000.txt";
         std::string bytes = read_text(path);
         std::string swapped = records("BETA", 120, 200);
         // Tags of equal length and equal counts already give equal sizes. This and the line end
         // below hold the size to the old file's if the planted records are changed.
         swapped.resize(bytes.size(), 'x');
         swapped.replace(swapped.size() - 2, 2, "\r\n");
         write_text(path + ".new", swapped);
         set_mtime(path + ".new", STILL);
         // The rename puts a different inode under the old name, while size and modification time
         // match the file the index was made from.
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
     }},
    {"cut short, time set back",
     [](PlogIndexTest*, const std::string& dir) {
         std::string path = dir + "/gamma/gamma_log_2024-05-01_100000.txt";
         std::string bytes = read_text(path);
         // Half the bytes are gone, so an index made earlier describes records beyond the end of
         // the file.
         rewrite_in_place(path, bytes.substr(0, bytes.size() / 2));
     }},
    {"a file removed, another added",
     [](PlogIndexTest* t, const std::string& dir) {
         ASSERT_EQ(unlink((dir + "/beta/beta_log_2024-05-01_100000.txt").c_str()), 0);
         t->plant_in(dir, "beta", "beta_log_2024-05-01_110000.txt", records("beta-new", 70, 50));
     }},
};

TEST_F(PlogIndexTest, NewestRecordsAreAFullReadsWhateverTheIndexSays) {
    for (size_t i = 0; i < sizeof CHANGES / sizeof CHANGES[0]; ++i) {
        const change_row& row = CHANGES[i];
        SCOPED_TRACE(row.name);
        // Each row starts without a cache, so the single index file expected below can only come
        // from this row's own store.
        remove_tree(root.prefix() + "/cache");
        remove_tree(root.prefix() + "/elsewhere");
        std::string dir = store(std::to_string(i));
        plant_store(dir);
        // This first -n read makes the index that the row then puts out of date.
        PlogOutcome first = plog("show --no-pager --root '" + dir + "' -n 5");
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(list_dir(index_dir()).size(), 1u);
        row.change(this, dir);
        // status --json's record times by the index as the row left it.
        std::string cache = root.prefix() + "/cache";
        // The cache is set aside because the status run may change it, and the tail reads should
        // start from what the row left. The closing "true" lets the row without a cache pass.
        ASSERT_EQ(system(("cp -a '" + cache + "' '" + cache + ".kept' 2>/dev/null; true").c_str()), 0);
        PlogOutcome status = plog("status --json --root '" + dir + "'");
        // If the directory were still there, mv would put the kept copy inside it instead of in
        // its place.
        remove_tree(cache);
        ASSERT_EQ(system(("mv '" + cache + ".kept' '" + cache + "' 2>/dev/null; true").c_str()), 0);
        for (const std::string& options : selections()) expect_tail_exact(dir, options);
        // With no cache left, this status has to work from the files alone, which makes it the
        // reference for the one taken before.
        remove_tree(cache);
        PlogOutcome read_whole = plog("status --json --root '" + dir + "'");
        ASSERT_EQ(status.status, 0) << status.err;
        EXPECT_EQ(modules_of(status.out), modules_of(read_whole.out));
        if (std::string(row.name).find("link") != std::string::npos) {
            EXPECT_TRUE(list_dir(root.prefix() + "/elsewhere").empty());
        }
    }
}

TEST_F(PlogIndexTest, IndexIsPrivateAndBesideTheStore) {
    std::string dir = store("one");
    plant_store(dir);
    std::vector<std::string> before = list_dir(dir + "/alpha");
    PlogOutcome shown = plog("show --no-pager --root '" + dir + "' -n 3");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(list_dir(dir + "/alpha"), before);
    EXPECT_EQ(mode_of(root.prefix() + "/cache/plog") & 07777, 0700u);
    EXPECT_EQ(mode_of(index_dir()) & 07777, 0700u);
    std::vector<std::string> files = list_dir(index_dir());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(mode_of(index_dir() + "/" + files[0]) & 07777, 0600u);
    // Another store has its own.
    std::string other = store("two");
    plant_store(other);
    ASSERT_EQ(plog("show --no-pager --root '" + other + "' -n 3").status, 0);
    EXPECT_EQ(list_dir(index_dir()).size(), 2u);
}

// A million records in 25 files, times rising at different paces, one
// file's clock set back half-way: -n over the index against a full read.
TEST_F(PlogIndexTest, MillionRecordsTail) {
    std::string dir = store("million");
    for (int m = 0; m < 25; ++m) {
        std::string bytes;
        bytes.reserve(40000 * 40);
        for (int i = 0; i < 40000; ++i) {
            // Module 0 moves on a second every 40 records and module 24 every 64, ending at 999
            // and 624. Module 7 starts again from 0 at record 20000.
            int second = m == 7 && i >= 20000 ? (i - 20000) / (40 + m) : i / (40 + m);
            if (i % 3 == 0) bytes += header(second % 36000);
            bytes += "m" + std::to_string(m) + " r" + std::to_string(i) + "\r\n";
        }
        char module[16];
        snprintf(module, sizeof module, "mod%02d", m);
        plant_in(dir, module, std::string(module) + "_log_2024-05-01_100000.txt", bytes);
    }
    std::string base = "show --no-pager --root '" + dir + "'";
    PlogOutcome full = plog(base);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(lines_of(full.out).size(), 1000000u);
    for (int run = 0; run < 2; ++run) {  // the first makes the index, the second reads by it
        SCOPED_TRACE(run);
        PlogOutcome tail = plog(base + " -n 1000");
        EXPECT_EQ(tail.out, last_lines(full.out, 1000));
    }
    // Asking for 300000 reaches far deeper into the 25 files than the 1000 above.
    PlogOutcome wide = plog(base + " -n 300000");
    EXPECT_EQ(wide.out, last_lines(full.out, 300000));
}

}  // namespace
