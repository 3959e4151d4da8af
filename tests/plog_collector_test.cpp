// A collector that runs "plog show --cursor-file F --json" again and again
// gets every record once: across roll-overs, module trims, root purges and
// a file rewritten in place. A record deleted before a run could read it
// is gone, and nothing else.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "korvane_utils.h"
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
