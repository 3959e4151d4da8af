#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "support/test_root.h"

using namespace korvane_test;

namespace {

struct Outcome {
    int status;
    std::string out;  // standard output and standard error
};

class PlogTest : public ::testing::Test {
  protected:
    // Runs plog over this test's store; `input` is fed to its standard input.
    Outcome plog(const std::string& arguments, const std::string& input = "") {
        std::string input_file = root.path("/input");
        write_text(input_file, input);
        std::string line = "KORVANE_TEST_ROOT='" + root.prefix() + "' " PLOG_RUNNER " '" PLOG_TESTING
                           "' " + arguments + " <'" + input_file + "' 2>&1";
        FILE* pipe = popen(line.c_str(), "r");
        Outcome outcome{-1, ""};
        if (!pipe) return outcome;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
        int status = pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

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
    Outcome one = plog("write power power_battery 'first record'");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "12 bytes written\n");
    EXPECT_EQ(plog("write power power_battery -", "line one\n\nline two").status, 0);
    EXPECT_EQ(module_text("power"), "first record\r\nline one\r\nline two\r\n");

    Outcome header = plog("write --header net net_wifi up");
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(module_text("net").substr(0, 2), "\r\n");
}

TEST_F(PlogTest, CapturesCommandOutput) {
    Outcome run = plog("cmd power power_cmd 'echo hello' 'printf \"a\\nb\\n\"'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(module_text("power"),
              "cmd: echo hello\r\nhello\r\ncmd: printf \"a\\nb\\n\"\r\na\r\nb\r\n");
}

TEST_F(PlogTest, ReadsSettingsAndClassifiesPaths) {
    write_text(root.app_settings(), shared_prefs({{"10001", "1"}, {"name", "value"}}));
    EXPECT_EQ(plog("get name").out, "value\n");
    EXPECT_EQ(plog("enabled 10001").out, "enabled\n");
    EXPECT_EQ(plog("get absent").out, "\n") << "no entry carries the key: empty value";
    Outcome unreadable = plog("get name /nonexistent.xml");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out,
              "plog: /nonexistent.xml cannot be read as settings (missing, or not well-formed "
              "XML)\n");
    EXPECT_EQ(plog("kind '" + root.prefix() + "'").out, "directory\n");
    EXPECT_EQ(plog("kind '" + root.app_settings() + "'").out, "file\n");
    Outcome missing = plog("kind /nonexistent");
    EXPECT_EQ(missing.status, 1) << "a path that does not exist is no kind of entry";
    EXPECT_EQ(missing.out, "plog: /nonexistent: No such file or directory\n");
}

TEST_F(PlogTest, StatusShowsModulesAndLimits) {
    write_text(root.app_settings(), shared_prefs({{"file_size", "2"}, {"dir_size", "30"}}));
    ASSERT_EQ(plog("write power power_battery hello").status, 0);
    Outcome status = plog("status");
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("log root     " + root.log_root() + "\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("limits       file 2.0 MiB, module 2.0 MiB, root 30.0 MiB\n"),
              std::string::npos)
        << status.out;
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
        Outcome outcome = plog(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out.rfind(c.message, 0), 0u) << outcome.out;
    }
    EXPECT_FALSE(exists(root.log_root()));
    Outcome help = plog("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: plog COMMAND", 0), 0u);
}

}  // namespace
