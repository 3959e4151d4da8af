// How plog ends and says why, across its commands: a usage error is exit
// status 2, "plog: PROBLEM" and where the command's help is; a failure is
// exit status 1 with every line on standard error "plog: ..."; -q leaves
// out the notes about files passed over, in every command that takes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_reading_fixture.h"
#include "support/plog_runner.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

// Every line of `err` begins "plog: ".
::testing::AssertionResult all_lines_say_plog(const std::string& err) {
    if (err.empty()) return ::testing::AssertionFailure() << "nothing said";
    for (const std::string& line : lines_of(err)) {
        if (line.rfind("plog: ", 0) != 0) return ::testing::AssertionFailure() << "line: " << line;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PlogReadingTest, UsageErrorsSayTheProblemAndWhereHelpIs) {
    make_dirs(root.log_root());
    std::string file = root.path("/a_file");
    write_text(file, "not a store, not a cursor\n");
    struct row {
        std::string arguments;
        const char* help;  // the command whose help is named; "" for plog's own
    } rows[] = {
        // (plog alone is plog show, as journalctl alone shows the journal.)
        {"bogus", ""},
        {"write power", "write"},
        {"write power battery text", "write"},
        {"write power power_battery ''", "write"},
        {"cmd power power_cmd", "cmd"},
        {"get", "get"},
        {"enabled", "enabled"},
        {"kind", "kind"},
        {"verify", "verify"},
        {"verify '" + root.log_root() + "'", "verify"},
        {"show --bogus", "show"},
        {"show --after-cursor nonsense", "show"},
        {"show -f -r", "show"},
        {"show --cursor-file '" + file + "'", "show"},
        {"follow --root '" + file + "'", "follow"},
        {"export", "export"},
        {"export --root '" + file + "' -o '" + root.path("/out.tar.gz") + "'", "export"},
        {"status --lines 5", "status"},
        {"stats --bucket 0m", "stats"},
        {"report", "report"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome run = plog(r.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        std::string help = *r.help ? std::string("(see plog ") + r.help + " --help)\n" : "(see plog --help)\n";
        ASSERT_GT(run.err.size(), help.size()) << run.err;
        EXPECT_EQ(run.err.rfind("plog: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - help.size()), help) << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 2u) << "the problem, then where help is:\n" << run.err;
    }
}

TEST_F(PlogReadingTest, FailuresSayWhyInOneForm) {
    const std::string missing = root.path("/nonexistent");
    std::vector<std::string> rows = {
        "show --root '" + missing + "'",
        "status --root '" + missing + "'",
        "stats --root '" + missing + "'",
        "get key '" + missing + ".xml'",
        "kind '" + missing + "'",
    };
#ifdef PLOG_HAS_EXPORT
    rows.push_back("export --root '" + missing + "' -o '" + root.path("/out.tar.gz") + "'");
#endif
#ifdef PLOG_HAS_BUNDLES
    rows.push_back("verify '" + missing + ".tar.gz'");
#endif
    for (const std::string& arguments : rows) {
        SCOPED_TRACE(arguments);
        PlogOutcome run = plog(arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(all_lines_say_plog(run.err)) << run.err;
    }
}

// -q is each command's own: every reading command that takes it leaves the
// notes out, and without it says what it passed over.
TEST_F(PlogReadingTest, QuietLeavesOutFilesPassedOverInEveryCommand) {
    ASSERT_GT(write_data("power", "power_battery", "real", 1), 0);
    std::string dir = root.module_dir("power");
    std::string written = dir + "/" + list_dir(dir).at(0);
    ASSERT_EQ(symlink(written.c_str(), (dir + "/power_link.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/power_fifo.txt").c_str(), 0666), 0);
    const std::string out = root.path("/out");
    std::vector<std::string> commands = {"show", "status --json", "stats"};
#ifdef PLOG_HAS_EXPORT
    commands.push_back("export -o '" + out + ".tar.gz'");
#endif
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        PlogOutcome noted = plog(command);
        EXPECT_EQ(noted.status, 0) << noted.err;
        EXPECT_NE(noted.err.find("power/power_link.txt: skipped (a link)"), std::string::npos) << noted.err;
        EXPECT_NE(noted.err.find("power/power_fifo.txt: skipped (not a regular file)"), std::string::npos)
            << noted.err;
        PlogOutcome quiet = plog(command + " -q");
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err.find("skipped"), std::string::npos) << quiet.err;
    }
}

}  // namespace
