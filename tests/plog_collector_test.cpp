// A collector that runs "plog show --cursor-file F --json" again and again
// gets every record once: across roll-overs, module trims, root purges and
// a file rewritten in place. A record deleted before a run could read it
// is gone, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_json.h"
#include "support/plog_runner.h"
#include "support/test_clock.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;
using korvane::unique_fd;

namespace {

class PlogCollectorTest : public ::testing::Test {
  protected:
    // One collector run: the texts it printed, each checked to be new.
    void collect() {
        // What is on disk now must be collected by the end of this run.
        std::set<std::string> on_disk = texts_on_disk();
        PlogOutcome run = run_plog(root, "show --no-pager --json --cursor-file '" + state + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& line : lines_of(run.out)) {
            json record = json::parse(line, nullptr, false);
            ASSERT_FALSE(record.is_discarded()) << line;
            ASSERT_TRUE(record.contains("cursor")) << line;
            std::string text = record["text"];
            EXPECT_EQ(written.count(text), 1u) << text << " was never written";
            EXPECT_EQ(collected.count(text), 0u) << text << " collected twice";
            collected.insert(text);
        }
        for (const std::string& text : on_disk) {
            EXPECT_EQ(collected.count(text), 1u) << text << " was on disk and is missed";
        }
        ++runs;
    }

    // Every record text of the store, read from the files themselves.
    std::set<std::string> texts_on_disk() {
        std::set<std::string> texts;
        if (!exists(root.log_root())) return texts;
        for (const std::string& module : list_dir(root.log_root())) {
            for (const std::string& name : list_dir(root.module_dir(module))) {
                std::string bytes = read_text(root.module_dir(module) + "/" + name);
                for (const std::string& text : written) {
                    if (bytes.find(text + "\r\n") != std::string::npos) texts.insert(text);
                }
            }
        }
        return texts;
    }

    void write(const std::string& module, int i, int header, int append = 1) {
        // Unique texts, padded so that files fill and roll over quickly.
        std::string text = module + " " + std::to_string(i) + " " + std::string(30000, 'p');
        written.insert(text);
        if (append) {
            ASSERT_GT(write_data(module.c_str(), (module + "_log").c_str(), text.c_str(), header), 0);
        } else {
            ASSERT_GT(write_file(module.c_str(), (module + "_log").c_str(), text.c_str(), 0, header), 0);
        }
    }

    TestRoot root;
    std::string state = root.path("/collector.cursors");
    std::set<std::string> written;
    std::set<std::string> collected;
    int runs = 0;
};

TEST_F(PlogCollectorTest, GetsEveryRecordOnceAcrossRollOverTrimAndPurge) {
    // 1 MiB per file and per module, 2 MiB for the root: a module keeps
    // about one file, the root about two modules.
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "2"}}));
    int n = 0;
    // A first run over an empty store, and one that finds nothing new.
    collect();
    collect();
    // Rounds of records in three modules, a collector run after each:
    // files roll over at 1 MiB, the module trim deletes read files, and
    // the root purge deletes whole modules that were read.
    const char* modules[] = {"alpha", "beta", "gamma"};
    for (int round = 0; round < 8; ++round) {
        for (const char* module : modules) {
            for (int i = 0; i < 12; ++i, ++n) write(module, n, n % 4 == 0);
        }
        collect();
    }
    std::string state_text = read_text(state);
    EXPECT_NE(state_text.find("plog1;m="), std::string::npos) << state_text;
    // Gone modules leave no cursor behind.
    for (const char* module : modules) {
        if (!exists(root.module_dir(module))) {
            EXPECT_EQ(state_text.find(std::string("m=") + module + ";"), std::string::npos) << module;
        }
    }

    // A root limit of 1 MiB: the purge deletes the modules unchanged
    // longest as alpha grows. Many records between two runs: those
    // deleted before the run are gone, every other one is collected, none
    // twice.
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "1"}}));
    // beta, unchanged for a day, is the one the purge takes first.
    for (const std::string& name : list_dir(root.module_dir("beta"))) {
        set_mtime(root.module_dir("beta") + "/" + name, time(nullptr) - 86400);
    }
    set_mtime(root.module_dir("beta"), time(nullptr) - 86400);
    for (int i = 0; i < 80; ++i) write("alpha", n++, 0);
    EXPECT_FALSE(exists(root.module_dir("beta"))) << "the root purge never removed a module";
    collect();
    collect();
    EXPECT_GT(collected.size(), 100u);
    EXPECT_LT(collected.size(), written.size()) << "no record was trimmed before it was read";
}

TEST_F(PlogCollectorTest, ReadsAFileRewrittenInPlaceAgain) {
    // Truncating writes within one second rewrite one file of one name.
    std::string first_name;
    for (int attempt = 0; attempt < 10; ++attempt) {
        remove_tree(root.log_root());
        written.clear();
        collected.clear();
        write("rewrite", 1, 1, 0);
        collect();
        write("rewrite", 2, 1, 0);
        if (list_dir(root.module_dir("rewrite")).size() == 1) break;  // the same second
    }
    ASSERT_EQ(list_dir(root.module_dir("rewrite")).size(), 1u) << "never two writes in one second";
    collect();
    EXPECT_EQ(collected.size(), 2u);
    collect();
    EXPECT_EQ(collected.size(), 2u);
}

TEST_F(PlogCollectorTest, AfterCursorStartsAfterTheRecord) {
    for (int i = 0; i < 6; ++i) write("power", i, i % 2);
    PlogOutcome all = run_plog(root, "show --json");
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> lines = lines_of(all.out);
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        std::string cursor = json::parse(lines[i])["cursor"];
        PlogOutcome after = run_plog(root, "show --json --after-cursor '" + cursor + "'");
        ASSERT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(lines_of(after.out), std::vector<std::string>(lines.begin() + i + 1, lines.end()));
    }
    PlogOutcome bad = run_plog(root, "show --after-cursor nonsense");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("is no cursor"), std::string::npos) << bad.err;
    write_text(state, "not a cursor\n");
    EXPECT_EQ(run_plog(root, "show --cursor-file '" + state + "'").status, 2);
}

}  // namespace

namespace {

// A collector running while the library writes large and small records:
// every record on disk is delivered exactly once and whole, never split
// into pieces marked cut.
TEST_F(PlogCollectorTest, NeverSplitsARecordStillBeingWritten) {
    // 64 MiB per file and module: every record stays in one file, none is
    // trimmed before the collector reads it.
    write_text(root.app_settings(), shared_prefs({{"file_size", "64"}, {"dir_size", "256"}}));
    const int records = 60;
    std::vector<std::string> texts;
    for (int i = 0; i < records; ++i) {
        // Every fifth record is 3 MiB (written in pieces the reader can
        // meet half-way), the others 1 KiB.
        size_t size = i % 5 == 0 ? (3u << 20) : 1024;
        std::string text = "record " + std::to_string(i) + " ";
        text += std::string(size - text.size(), static_cast<char>('a' + i % 26));
        texts.push_back(text);
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < records; ++i) {
            EXPECT_GT(write_data("live", "live_log", texts[i].c_str(), i % 2), 0);
        }
        done = true;
    });
    std::map<std::string, int> delivered;
    int cut = 0;
    auto collect_once = [&] {
        PlogOutcome run = run_plog(root, "show --no-pager --json --cursor-file '" + state + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        for (const json& record : json_lines(run.out)) {
            if (record.contains("cut")) ++cut;
            ++delivered[record["text"].get<std::string>()];
        }
    };
    while (!done) collect_once();
    writer.join();
    collect_once();
    EXPECT_EQ(cut, 0) << "a record was delivered in pieces";
    EXPECT_EQ(delivered.size(), texts.size());
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_EQ(delivered[text], 1);
    }
}

// An open last record waits while a writer may be inside it and comes
// whole once closed; one whose writer is gone comes cut, once. In the
// library's own store the writers' append lock tells (every writer
// appends under it); in a copy, whose writers are elsewhere, the file's
// modification time: still for longer than a few seconds.
TEST_F(PlogCollectorTest, TellsARecordBeingWrittenFromAKilledWriter) {
    auto texts = [&](const std::string& out) {
        std::vector<std::string> got;
        for (const json& record : json_lines(out)) {
            got.push_back(record["text"].get<std::string>() + (record.contains("cut") ? " [cut]" : ""));
        }
        return got;
    };
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "a copy" : "the library's own store");
        std::string store = copy ? root.path("/copy") : root.log_root();
        std::string dir = store + "/m";
        make_dirs(dir);
        std::string path = dir + "/m_log.txt";
        unlink(state.c_str());
        auto run = [&] {
            std::string where = copy ? "--root '" + store + "' " : "";
            PlogOutcome outcome =
                run_plog(root, "show --no-pager --json " + where + "--cursor-file '" + state + "'");
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            return texts(outcome.out);
        };
        write_text(path, "one\r\ntwo half");
        {
            // A writer inside its record holds the file's append lock.
            unique_fd writer(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(writer.get(), LOCK_EX), 0);
            EXPECT_EQ(run(), std::vector<std::string>{"one"}) << "held back while it is written";
            write_text(path, "one\r\ntwo half and the rest\r\n");
        }
        EXPECT_EQ(run(), std::vector<std::string>{"two half and the rest"}) << "whole once it ends";

        // Its writer killed inside the next record: the kernel let go of
        // the lock.
        write_text(path, "one\r\ntwo half and the rest\r\nthree, killed");
        if (copy) {
            EXPECT_EQ(run(), std::vector<std::string>{}) << "a copy: modified just now";
            set_mtime(path, time(nullptr) - 60);
        }
        EXPECT_EQ(run(), std::vector<std::string>{"three, killed [cut]"});
        EXPECT_EQ(run(), std::vector<std::string>{});
    }
}

// A file without headers replaced by a new one under its name, starting
// with the same records: the new file is read from its start.
TEST_F(PlogCollectorTest, TellsAReplacedFileFromTheOld) {
    std::string dir = root.module_dir("m");
    make_dirs(dir);
    std::string path = dir + "/m_log.txt";
    write_text(path, "a\r\nb\r\n");
    set_mtime(path, time(nullptr) - 60);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    PlogOutcome first = run_plog(root, "show --json --cursor-file '" + state + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(json_lines(first.out).size(), 2u);

    // A new file: written beside, then renamed over the old one.
    std::string fresh = dir + "/.fresh";
    write_text(fresh, "a\r\nb\r\nc\r\nd\r\n");
    set_mtime(fresh, time(nullptr) - 60);
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    PlogOutcome second = run_plog(root, "show --json --cursor-file '" + state + "'");
    ASSERT_EQ(second.status, 0) << second.err;
    std::vector<std::string> got;
    for (const json& record : json_lines(second.out)) got.push_back(record["text"]);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// "build" is the version a record's own header gives, or that of the last
// header before it in its file, also for a record read after a cursor
// (whether the cursor's record had a header or followed one); null before
// any header.
TEST_F(PlogCollectorTest, GivesEachRecordTheVersionOfTheHeaderItFollows) {
    std::string dir = root.module_dir("m");
    make_dirs(dir);
    std::string with_headers = dir + "/m_log.txt", without = dir + "/m_bare.txt";
    auto header = [](const char* version) { return std::string("\r\n2026-01-01 10:00:00\r\n") + version + "\r\n"; };
    struct Step {
        const char* file;
        std::string appended;
        std::vector<std::string> builds;  // of the records the run prints, "null" for none
    } steps[] = {
        {"log", "a\r\n" + header("V1") + "b\r\nc\r\n", {"null", "V1", "V1"}},
        {"log", "x\r\n", {"V1"}},                 // after a cursor on a record that followed one
        {"log", header("V2") + "d\r\n", {"V2"}},
        {"log", "e\r\nf\r\n", {"V2", "V2"}},     // after a cursor on a record with its header
        {"bare", "q\r\n", {"null"}},
        {"bare", "r\r\n", {"null"}},              // no header before the cursor either
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.appended);
        std::string path = std::string(step.file) == "log" ? with_headers : without;
        std::string bytes = exists(path) ? read_text(path) : "";
        write_text(path, bytes + step.appended);
        PlogOutcome run = run_plog(root, "show --no-pager --json --cursor-file '" + state + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> builds;
        for (const json& record : json_lines(run.out)) {
            builds.push_back(record["build"].is_null() ? "null" : record["build"].get<std::string>());
        }
        EXPECT_EQ(builds, step.builds);
    }
    // The newest records alone (-n), read again with the store's index,
    // which starts the file past its start.
    ASSERT_EQ(unlink(without.c_str()), 0);
    for (int run = 0; run < 3; ++run) {
        PlogOutcome newest = run_plog(root, "show --no-pager --json -n 1");
        ASSERT_EQ(newest.status, 0) << newest.err;
        std::vector<json> records = json_lines(newest.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["text"], "f");
        EXPECT_EQ(records[0]["build"], "V2") << "run " << run;
    }
}

}  // namespace

namespace {

// The texts a collector run delivers, " [cut]" after those shown cut.
std::vector<std::string> delivered_texts(const std::string& out) {
    std::vector<std::string> got;
    for (const json& record : json_lines(out)) {
        got.push_back(record["text"].get<std::string>() + (record.contains("cut") ? " [cut]" : ""));
    }
    return got;
}

class PlogCollectorExactTest : public ::testing::Test {
  protected:
    std::vector<std::string> collect(const std::string& extra = "") {
        PlogOutcome run = run_plog(root, "show --no-pager --json --cursor-file '" + state + "' " + extra);
        EXPECT_EQ(run.status, 0) << run.err;
        return delivered_texts(run.out);
    }

    TestRoot root;
    std::string state = root.path("/collector.cursors");
};

// A writer whose write takes long (slow or throttled flash: its writev
// left half done while it holds the file's append lock) is inside its
// record however old the file's modification time: the record waits, then
// comes once and whole.
TEST_F(PlogCollectorExactTest, WaitsForAWriterThatHoldsTheAppendLock) {
    std::string dir = root.module_dir("m");
    make_dirs(dir);
    std::string path = dir + "/m_log.txt";
    write_text(path, "one\r\n");
    unique_fd writer(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    ASSERT_EQ(flock(writer.get(), LOCK_EX), 0);
    std::string half = "\r\n2026-03-01 10:00:00\r\nv1\r\na slow record, half";
    ASSERT_EQ(write(writer.get(), half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // The kernel set the time when the write began, a minute ago.
    set_mtime(path, time(nullptr) - 60);
    EXPECT_EQ(collect(), std::vector<std::string>{"one"}) << "held back while the writer is inside";
    EXPECT_EQ(collect(), std::vector<std::string>{}) << "and again";
    std::string rest = " and the rest\r\n";
    ASSERT_EQ(write(writer.get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    set_mtime(path, time(nullptr) - 60);
    ASSERT_EQ(flock(writer.get(), LOCK_UN), 0);
    EXPECT_EQ(collect(), std::vector<std::string>{"a slow record, half and the rest"}) << "whole, once";
    EXPECT_EQ(collect(), std::vector<std::string>{});
}

// The library's own writer, its writev stalled half-way (a shim preloaded
// into plog write): it holds the append lock through the stall, so the
// collector waits however old the file's modification time is; then the
// record comes once and whole.
TEST_F(PlogCollectorExactTest, WaitsForTheLibrarysWriterStalledInsideItsWritev) {
    if (std::string(PLOG_RUNNER).size() > 0) {
        GTEST_SKIP() << "plog runs under an emulator here: a preload would reach the emulator";
    }
    ASSERT_GT(write_data("m", "m_log", "one", 1), 0);
    EXPECT_EQ(collect(), std::vector<std::string>{"one"});
    std::string fifo = root.path("/pause");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = "a slow record " + std::string(5000, 's');
    std::string line = "env LD_PRELOAD='" WRITEV_PAUSE_SHIM "' KORVANE_WRITEV_PAUSE='" + fifo +
                       "' ASAN_OPTIONS=verify_asan_link_order=0 " +
                       plog_command_line(root, "write --header m m_log '" + text + "'") +
                       " >/dev/null 2>&1";
    int status = -1;
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        status = system(line.c_str());
        ended = true;
    });
    // Half of the record is on disk (a deadline only a hang misses).
    bool half = false;
    for (int i = 0; i < 60000 && !half; ++i) {
        half = exists(fifo + ".half");
        if (!half) usleep(1000);
    }
    EXPECT_TRUE(half) << "the writer never came half-way";
    std::vector<std::string> files = list_dir(root.module_dir("m"));
    ASSERT_EQ(files.size(), 1u);
    std::string path = root.module_dir("m") + "/" + files[0];
    set_mtime(path, time(nullptr) - 60);  // as if the write began a minute ago
    if (half) {
        EXPECT_EQ(collect(), std::vector<std::string>{}) << "held back, not cut";
    }
    // Let the writer go on: open the FIFO once it waits on it (or it ended).
    while (!ended) {
        int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (release >= 0) {
            close(release);
            break;
        }
        usleep(1000);
    }
    writer.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(collect(), std::vector<std::string>{text}) << "once, whole";
    EXPECT_EQ(collect(), std::vector<std::string>{});
}

// A writer killed inside a record, then a new writer, which closes the cut
// record with CR LF before its own: the cut record comes once, cut, and
// the CR LF is no record of its own.
TEST_F(PlogCollectorExactTest, DeliversAKilledWritersRecordOnceThenTheNextWritersRecords) {
    for (int header : {0, 1}) {
        SCOPED_TRACE(header);
        remove_tree(root.log_root());
        unlink(state.c_str());
        time_t now = time(nullptr);
        TestClock clock(now);
        std::string dir = root.module_dir("m");
        make_dirs(dir);
        std::string path = dir + "/m_log_" + local_time("%F_%H%M%S", now) + ".txt";
        write_text(path, "one\r\nkilled in the mid");
        set_mtime(path, now - 60);  // still for a minute: its writer is gone
        EXPECT_EQ(collect(), (std::vector<std::string>{"one", "killed in the mid [cut]"}));
        EXPECT_NE(read_text(state).find(";c=1"), std::string::npos) << "the cursor keeps that it was cut";
        ASSERT_GT(write_data("m", "m_log", "next", header), 0);
        ASSERT_EQ(read_text(path).rfind("one\r\nkilled in the mid\r\n", 0), 0u)
            << "the writer closed the cut record";
        EXPECT_EQ(collect(), std::vector<std::string>{"next"});
        ASSERT_GT(write_data("m", "m_log", "after", header), 0);
        EXPECT_EQ(collect(), std::vector<std::string>{"after"});
        EXPECT_EQ(collect(), std::vector<std::string>{});
    }
}

// Truncating writes in one second (the clock seam holds the second)
// rewrite one file; a record that differs from the old one only in its
// middle is a new record.
TEST_F(PlogCollectorExactTest, DeliversARecordRewrittenInTheSameSecondThatDiffersMidRecord) {
    const time_t second = time(nullptr) - 3600;
    TestClock clock(second);
    std::string ends(300, 'e');
    std::string first = ends + " version 1 " + ends, second_text = ends + " version 2 " + ends;
    ASSERT_GT(write_file("m", "m_log", first.c_str(), 0, 0), 0);
    std::vector<std::string> files = list_dir(root.module_dir("m"));
    ASSERT_EQ(files.size(), 1u);
    std::string path = root.module_dir("m") + "/" + files[0];
    set_mtime(path, second);  // written in the clock's second
    EXPECT_EQ(collect(), std::vector<std::string>{first});
    ASSERT_GT(write_file("m", "m_log", second_text.c_str(), 0, 0), 0);
    ASSERT_EQ(read_text(path), second_text + "\r\n") << "rewritten in place";
    EXPECT_EQ(collect(), std::vector<std::string>{second_text});
    EXPECT_EQ(collect(), std::vector<std::string>{});
}

// Two collectors of one cursor file at once, many times: each run
// succeeds (each replaces the file through a name of its own).
TEST_F(PlogCollectorExactTest, TwoCollectorsShareOneCursorFile) {
    for (int i = 0; i < 20; ++i) ASSERT_GT(write_data("m", "m_log", ("r" + std::to_string(i)).c_str(), i % 2), 0);
    const int rounds = 150;
    std::string run = plog_command_line(root, "show --no-pager --json --cursor-file '" + state + "'");
    std::string script = "failed=0; i=0; while [ $i -lt " + std::to_string(rounds) + " ]; do " +
                         run + " >/dev/null 2>>'" + root.path("/errors") + "' & a=$!; " + run +
                         " >/dev/null 2>>'" + root.path("/errors") + "' & b=$!; " +
                         "wait $a || failed=$((failed+1)); wait $b || failed=$((failed+1)); "
                         "i=$((i+1)); done; echo $failed";
    FILE* pipe = popen(script.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(buffer, n), "0\n") << read_text(root.path("/errors"));
    // Nothing left beside it.
    for (const std::string& name : list_dir(root.path(""))) {
        EXPECT_EQ(name.find("collector.cursors."), std::string::npos) << name;
    }
}

// A store copy made again (rm -rf; cp -a, or rsync's way: each file
// written beside and renamed over) has new inodes: a collector over it
// delivers only what is new, and still reads a file replaced on the
// device (other bytes up to its cursor) from its start.
TEST_F(PlogCollectorExactTest, DeliversOnlyWhatIsNewFromACopyMadeAgain) {
    struct row {
        const char* name;
        const char* refresh;  // shell words; $L the store, $C the copy
    };
    const row rows[] = {
        {"rm -rf; cp -a", "rm -rf \"$C\" && cp -a \"$L\" \"$C\""},
        {"rsync -a's way",
         "cd \"$L\" && for f in */*; do mkdir -p \"$C/${f%/*}\" && cp -p \"$f\" \"$C/$f.tmp\" && "
         "mv \"$C/$f.tmp\" \"$C/$f\"; done"},
    };
    std::string copy = root.path("/copy");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        remove_tree(root.log_root());
        remove_tree(copy);
        unlink(state.c_str());
        std::string refresh = "L='" + root.log_root() + "' C='" + copy + "'; " + r.refresh;
        std::vector<std::string> expected;
        int n = 0;
        auto write_some = [&](int count) {
            expected.clear();
            for (int i = 0; i < count; ++i, ++n) {
                std::string text = "record " + std::to_string(n);
                ASSERT_GT(write_data(n % 3 ? "alpha" : "beta", n % 3 ? "alpha_log" : "beta_log",
                                     text.c_str(), n % 2),
                          0);
                expected.push_back(text);
            }
        };
        write_some(12);
        ASSERT_EQ(system(("cp -a '" + root.log_root() + "' '" + copy + "'").c_str()), 0);
        std::vector<std::string> got = collect("--root '" + copy + "'");
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        for (int round = 0; round < 3; ++round) {
            write_some(5);
            ASSERT_EQ(system(refresh.c_str()), 0);
            got = collect("--root '" + copy + "'");
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << "round " << round << ": only the new records";
        }
        ASSERT_EQ(system(refresh.c_str()), 0);
        EXPECT_EQ(collect("--root '" + copy + "'"), std::vector<std::string>{}) << "nothing new";
        // A file replaced on the device: other bytes under its name.
        std::string module = root.module_dir("beta");
        std::vector<std::string> files = list_dir(module);
        ASSERT_FALSE(files.empty());
        std::string replaced = module + "/" + files[0];
        std::string fresh = module + "/.fresh";
        write_text(fresh, "new first\r\nnew second\r\n");
        ASSERT_EQ(rename(fresh.c_str(), replaced.c_str()), 0);
        ASSERT_EQ(system(refresh.c_str()), 0);
        EXPECT_EQ(collect("--root '" + copy + "'"), (std::vector<std::string>{"new first", "new second"}));
    }
}

}  // namespace
