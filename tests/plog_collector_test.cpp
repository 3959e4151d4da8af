// A collector that runs "plog show --cursor-file F --json" again and again
// gets every record once: across roll-overs, module trims, root purges and
// a file rewritten in place. A record deleted before a run could read it
// is gone, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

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

// An open last record waits while its file may still grow, comes whole
// once closed, and comes cut once the file has been still too long for a
// writer to be inside it.
TEST_F(PlogCollectorTest, TellsARecordBeingWrittenFromAKilledWriter) {
    std::string dir = root.module_dir("m");
    make_dirs(dir);
    std::string path = dir + "/m_log.txt";
    auto texts = [&](const std::string& out) {
        std::vector<std::string> got;
        for (const json& record : json_lines(out)) {
            got.push_back(record["text"].get<std::string>() + (record.contains("cut") ? " [cut]" : ""));
        }
        return got;
    };
    auto run = [&] {
        PlogOutcome outcome = run_plog(root, "show --no-pager --json --cursor-file '" + state + "'");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return texts(outcome.out);
    };
    write_text(path, "one\r\ntwo half");
    EXPECT_EQ(run(), std::vector<std::string>{"one"}) << "held back while it may grow";
    write_text(path, "one\r\ntwo half and the rest\r\n");
    EXPECT_EQ(run(), std::vector<std::string>{"two half and the rest"}) << "whole once it ends";

    write_text(path, "one\r\ntwo half and the rest\r\nthree, killed");
    set_mtime(path, time(nullptr) - 60);
    EXPECT_EQ(run(), std::vector<std::string>{"three, killed [cut]"}) << "still for a minute";
    EXPECT_EQ(run(), std::vector<std::string>{});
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
}

}  // namespace
