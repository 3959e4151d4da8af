/*
 * Runs plog as a command on a store of the test's own and checks its exit status, its output and
 * the files it leaves. Settings are written before the run that is to read them, and state passes
 * from one run to the next only through the files under root. What was stored is read back
 * directly from the module's directory, not through plog. The tests expect status 0 for success, 1
 * for a path or settings file that cannot be read, and 2 for wrong usage.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "support/plog_runner.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

class PlogTest : public ::testing::Test {
  protected:
    // Runs plog over this test's store; `input` is fed to its standard input.
    PlogOutcome plog(const std::string& arguments, const std::string& input = "") {
        return run_plog_fed(root, arguments, input);
    }

    // Joins the files in the order list_dir gives them, with no names or separators between, so a
    // comparison with the whole text depends on that order once a module has several files.
    std::string module_text(const std::string& module) {
        std::string text;
        for (const std::string& name : list_dir(root.module_dir(module))) {
            text += read_text(root.module_dir(module) + "/" + name);
        }
        return text;
    }

    TestRoot root;
};

TEST_F(PlogTest, WritesRecordsFromArgumentsAndStandardInput) {
    PlogOutcome one = plog("write power power_battery 'first record'");
    EXPECT_EQ(one.status, 0);
    // "first record" is 12 bytes; the CR LF stored after it is not counted.
    EXPECT_EQ(one.out, "12 bytes written\n");
    EXPECT_EQ(plog("write power power_battery -", "line one\n\nline two").status, 0);
    // The empty line in the input makes no record, and the last line is stored although no newline
    // ends it.
    EXPECT_EQ(module_text("power"), "first record\r\nline one\r\nline two\r\n");

    PlogOutcome header = plog("write --header net net_wifi up");
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(module_text("net").substr(0, 2), "\r\n");
}

TEST_F(PlogTest, CapturesCommandOutput) {
    // The single quotes keep each command one argument. The doubled backslash reaches plog as a
    // backslash and an n, so the "cmd:" line shows it unchanged, while printf turns it into the
    // line break that makes a and b two records.
    PlogOutcome run = plog("cmd power power_cmd 'echo hello' 'printf \"a\\nb\\n\"'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(module_text("power"),
              "cmd: echo hello\r\nhello\r\ncmd: printf \"a\\nb\\n\"\r\na\r\nb\r\n");
}

TEST_F(PlogTest, ReadsSettingsAndClassifiesPaths) {
    write_text(root.app_settings(), shared_prefs({{"10001", "1"}, {"name", "value"}}));
    EXPECT_EQ(plog("get name").out, "value\n");
    EXPECT_EQ(plog("enabled 10001").out, "enabled\n");
    EXPECT_EQ(plog("get absent").out, "\n") << "no entry carries the key: empty value";
    PlogOutcome unreadable = plog("get name /nonexistent.xml");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err,
              "plog: /nonexistent.xml cannot be read as settings (missing, or not well-formed "
              "XML)\n");
    EXPECT_EQ(plog("kind '" + root.prefix() + "'").out, "directory\n");
    EXPECT_EQ(plog("kind '" + root.app_settings() + "'").out, "file\n");
    PlogOutcome missing = plog("kind /nonexistent");
    EXPECT_EQ(missing.status, 1) << "a path that does not exist is no kind of entry";
    EXPECT_EQ(missing.err, "plog: /nonexistent: No such file or directory\n");
}

TEST_F(PlogTest, StatusShowsModulesAndLimits) {
    write_text(root.app_settings(), shared_prefs({{"file_size", "2"}, {"dir_size", "30"}}));
    ASSERT_EQ(plog("write power power_battery hello").status, 0);
    PlogOutcome status = plog("status");
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("log root     " + root.log_root() + "\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("limits       file 2.0 MiB, module 2.0 MiB, root 30.0 MiB\n"),
              std::string::npos)
        << status.out;
    // The 7 bytes are the five of "hello" and its CR LF. The spaces are part of what is searched
    // for, so a change of column width fails here.
    EXPECT_NE(status.out.find("power       1         7 B"), std::string::npos) << status.out;
}

TEST_F(PlogTest, BadArgumentsAreUsageErrors) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    // plog alone is plog show (journalctl's habit): no usage error.
    const Case cases[] = {
        {"bogus", "plog: unknown command \"bogus\"\n"},
        {"write power", "plog: write needs MODULE FILE_NAME TEXT\n"},
        {"write power battery text",
         "plog: FILE_NAME \"battery\" does not contain the module tag \"power_\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        PlogOutcome outcome = plog(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        // rfind from position 0 asks whether the text starts with the message; more may follow it.
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << outcome.err;
    }
    // Checked after all the refused commands: even a write with a bad FILE_NAME must fail before
    // it creates the log root.
    EXPECT_FALSE(exists(root.log_root()));
    PlogOutcome help = plog("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: plog COMMAND", 0), 0u);
}

}  // namespace
