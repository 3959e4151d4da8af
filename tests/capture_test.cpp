#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "store/record_writer.h"
#include "messages.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;
using korvane::write_cmd;
using korvane::write_data;

namespace {

class CaptureTest : public ::testing::Test {
  protected:
    // All record files of a module, read one after another in name order.
    std::string module_text(const std::string& module) const {
        // Stays empty when the module has stored nothing, which CommandThatDoesNotFitIsNeverRun
        // relies on.
        std::string text;
        for (const std::string& name : list_dir(root.module_dir(module))) {
            text += read_text(root.module_dir(module) + "/" + name);
        }
        return text;
    }

    // Runs the commands for module power into power_cmd; returns its text.
    std::string capture(std::vector<const char*> cmds, int with_header = 0) {
        // The result is 0 even when a command in the list is null or too long, so callers with
        // such lists can use this helper too. EXPECT_EQ is needed here because the ASSERT forms
        // work only in functions returning void.
        EXPECT_EQ(write_cmd("power", "power_cmd", cmds.data(), static_cast<int>(cmds.size()),
                            with_header),
                  0);
        return module_text("power");
    }

    TestRoot root;
};

TEST_F(CaptureTest, WriteDataChecksTheModuleTag) {
    struct Case {
        const char* module;
        const char* file_name;
        int expected;  // -1, or the text length when written
    };
    const std::string long_module(127, 'm');
    const std::string long_name = long_module + "_x";
    // The file name must contain the module followed by an underscore, at any position: my_power_x
    // passes for power, powerbattery does not. The 127-character module is refused although
    // long_name does contain it with its underscore, so length is limited as well.
    const Case cases[] = {
        {"power", "power_battery", 4}, {"power", "my_power_x", 4},
        {"power", "powerbattery", -1}, {"battery", "power_battery", -1},
        {nullptr, "power_battery", -1}, {"power", nullptr, -1},
        {long_module.c_str(), long_name.c_str(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module ? c.module : "(null)").substr(0, 20) + " " +
                     (c.file_name ? c.file_name : "(null)"));
        remove_tree(root.log_root());
        LogCapture log;
        // The returned 4 counts only the characters of "text"; the stored record is 6 bytes, with
        // the CR and line feed added.
        EXPECT_EQ(write_data(c.module, c.file_name, "text", 0), c.expected);
        EXPECT_EQ(log.all(), "") << "refusals are not logged";
        if (c.expected > 0) {
            EXPECT_EQ(module_text(c.module), "text\r\n");
        }
    }
    EXPECT_EQ(write_data("power", "power_battery", nullptr, 0), -1);
}

TEST_F(CaptureTest, EmptyModuleIsRefusedByTheWriter) {
    LogCapture log;
    // An empty module passes the tag check, because the file name does contain an underscore. The
    // refusal comes later, from write_file, and is therefore logged, unlike those of the test
    // above.
    EXPECT_EQ(write_data("", "power_battery", "text", 0), -1);
    EXPECT_EQ(log.all(), "the param is invalid  --write_file\n");
}

TEST_F(CaptureTest, NoCommandsWriteAndLogNothing) {
    const char* cmds[] = {"echo never"};
    // Zero and negative counts both succeed. The header flag is set to show that a header is not
    // written without a command record.
    for (int count : {0, -1}) {
        LogCapture log;
        EXPECT_EQ(write_cmd("power", "power_cmd", cmds, count, 1), 0);
        EXPECT_EQ(log.all(), "");
    }
    EXPECT_FALSE(exists(root.log_root()));
    // With a count of 1 the arguments do matter: a null array and a file name without the module's
    // tag each give -1, and neither leaves a log directory behind.
    EXPECT_EQ(write_cmd("power", "power_cmd", nullptr, 1, 0), -1);
    EXPECT_EQ(write_cmd("power", "battery_cmd", cmds, 1, 0), -1);
    EXPECT_FALSE(exists(root.log_root()));
}

TEST_F(CaptureTest, OutputLinesBecomeRecords) {
    struct Case {
        const char* label;
        const char* command;
        std::string expected;  // after the "cmd: " record
    };
    // Only the line feed is taken off a line before the record's own CR and line feed are added,
    // hence "a\r\r\n". A last line without a line feed is still stored. The long line is 1999
    // zeros and a 7, 2000 characters, which arrive as pieces of 1023 and 977.
    const Case cases[] = {
        {"blank lines are dropped", "printf 'a\\n\\nb\\n\\n'", "a\r\nb\r\n"},
        {"a CR before the line feed stays", "printf 'a\\r\\nb'", "a\r\r\nb\r\n"},
        {"a zero byte ends the record text", "printf 'ab\\000cd\\n'", "ab\r\n"},
        {"a long line arrives in pieces", "printf '%02000d\\n' 7",
         std::string(1023, '0') + "\r\n" + std::string(976, '0') + "7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(root.log_root());
        std::string text = capture({c.command});
        // A plain comparison with a cut text keeps the failure message short; EXPECT_EQ would
        // print both long strings in full.
        EXPECT_TRUE(text == "cmd: " + std::string(c.command) + "\r\n" + c.expected)
            << text.substr(0, 200);
    }
}

TEST_F(CaptureTest, EachBlankLineIsLoggedAsAnInvalidRecord) {
    LogCapture log;
    capture({"printf 'a\\n\\n\\nb\\n'"});
    // Three line feeds follow the a: the first ends its line, the other two are blank lines,
    // giving two messages. The message naming the command comes before them.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "len = 1 cmd = printf 'a\\n\\n\\nb\\n'\n",
                                  "the param is invalid  --write_file\n",
                                  "the param is invalid  --write_file\n",
                              }));
}

TEST_F(CaptureTest, FixedCommandsReplaceTextsThatMentionThem) {
    struct Case {
        const char* given;
        const char* run;
    };
    // The match is on any part of the text, so "stop" counts as a mention of top. When both words
    // occur, logcat wins.
    const Case cases[] = {
        {"logcat -d", korvane::LOGCAT_COMMAND},
        {"stop", korvane::TOP_COMMAND},
        {"top and logcat", korvane::LOGCAT_COMMAND},
        {"echo plain", "echo plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_STREQ(korvane::choose_command(c.given), c.run);
    }
    // End to end: the record names the command that ran. The fixed
    // commands are the device's; whatever they print here is not checked.
    LogCapture log;
    std::string text = capture({"stop"});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("cmd: top -m 10 -t -n 3\r\n", 0), 0u) << text.substr(0, 200);
    EXPECT_TRUE(log.contains("len = 1 cmd = top -m 10 -t -n 3\n"));
}

TEST_F(CaptureTest, OnlyTheFirstCommandRecordCarriesTheHeader) {
    std::string text = capture({"echo one", "echo two"}, 1);
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ(text.substr(0, 2), "\r\n");
    size_t first = text.find("cmd: echo one\r\none\r\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.substr(first), "cmd: echo one\r\none\r\ncmd: echo two\r\ntwo\r\n");
    // The header takes 32 bytes in front of the first command record. The comparison above already
    // shows that none stands between the two commands.
    EXPECT_EQ(text.substr(0, first).size(), 2u + 19 + 2 + 7 + 2) << "one header block";
}

TEST_F(CaptureTest, HeaderGoesOnTheFirstCommandRecordWritten) {
    // One character over the limit of 127. The rows keep pointers into this string, so it must
    // outlive them unchanged.
    const std::string too_long(128, 'x');
    struct Row {
        const char* what;
        std::vector<const char*> cmds;
    } rows[] = {
        {"first command too long", {too_long.c_str(), "echo two", "echo three"}},
        {"first command null", {nullptr, "echo two", "echo three"}},
        {"first two refused", {nullptr, too_long.c_str(), "echo two", "echo three"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        remove_tree(root.log_root());
        std::string text = capture(r.cmds, 1);
        size_t first = text.find("cmd: echo two\r\n");
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, 2), "\r\n");
        EXPECT_EQ(text.substr(0, first).size(), 2u + 19 + 2 + 7 + 2) << "one header block";
        // The header follows the first record really written, not index 0 of the list: refused
        // entries neither use it up nor make it appear twice.
        EXPECT_EQ(text.substr(first), "cmd: echo two\r\ntwo\r\ncmd: echo three\r\nthree\r\n");
    }
}

// A null command is skipped as the header says: nothing run, stored or
// logged for it.
TEST_F(CaptureTest, NullCommandIsSkippedWithoutAMessage) {
    LogCapture log;
    EXPECT_EQ(capture({nullptr, "echo two"}, 0), "cmd: echo two\r\ntwo\r\n");
    EXPECT_EQ(log.all(), formatted(MSG_CMD_RUN, 2, "echo two"));
}

TEST_F(CaptureTest, CommandsReadNothingOfTheClientsStandardInput) {
    // Commands get /dev/null as their standard input: a command that reads
    // it ends at once with nothing, whatever the client's input is. A pipe
    // holding text whose writer stays open would block them for good; a
    // closed input makes the library's own pipe take descriptor 0.
    enum Input { PIPE_HELD_OPEN, CLOSED };
    for (Input input : {PIPE_HELD_OPEN, CLOSED}) {
        SCOPED_TRACE(input == CLOSED ? "closed" : "pipe held open");
        remove_tree(root.log_root());
        // The child's descriptor 0 is replaced or closed, which must not reach the test program or
        // the next row.
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                if (input == CLOSED) {
                    close(STDIN_FILENO);
                } else {
                    // The write end is never closed in the child, so a command reading this pipe
                    // would get "secret" and then wait without an end of file.
                    int ends[2];
                    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0) return "no pipe";
                    if (write(ends[1], "secret\n", 7) != 7) return "no write";
                }
                capture({"cat", "read line; echo \"got [$line]\""});
                return "";
            },
            30));
        EXPECT_EQ(module_text("power"),
                  "cmd: cat\r\ncmd: read line; echo \"got [$line]\"\r\ngot []\r\n");
    }
}

TEST_F(CaptureTest, CommandThatDoesNotFitIsNeverRun) {
    const std::string marker = root.path("/ran");
    // The padding follows a #, so the shell takes it as a comment and the command does the same at
    // both lengths. The marker's path must be short enough for the text before the padding to fit,
    // or resize would cut it.
    auto command_of_length = [&](size_t length) {
        std::string command = "touch " + marker + " #";
        command.resize(length, 'x');
        return command;
    };
    const std::string fits = command_of_length(127);
    const std::string too_long = command_of_length(128);

    LogCapture log;
    capture({too_long.c_str()});
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(module_text("power"), "");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.all().rfind("cmd is too long, not run (128 bytes, at most 127): touch ", 0), 0u)
        << log.all();

    capture({fits.c_str()});
    EXPECT_TRUE(exists(marker));
}

TEST_F(CaptureTest, CommandsInheritNoDescriptorOfTheLibrary) {
    // Another thread keeps writing records while the command lists the
    // files its shell holds open.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) korvane::write_file("other", "other_x", "busy", 1, 0);
    });
    std::string text;
    // A descriptor is inherited only if it is open at the moment the command starts, so one run
    // could miss it; twenty give more chances.
    for (int i = 0; i < 20; ++i) {
        text += capture({"for f in /proc/$$/fd/*; do readlink $f; done"});
        remove_tree(root.module_dir("power"));
    }
    stop = true;
    writer.join();
    // Shows that commands were recorded at all; without it the two searches below would also pass
    // on empty text.
    EXPECT_NE(text.find("cmd: "), std::string::npos);
    EXPECT_EQ(text.find(root.log_root()), std::string::npos) << text;
    EXPECT_EQ(text.find("event_id_info.xml"), std::string::npos) << text;
}

}  // namespace

namespace {

// Interrupts `target` with SIGUSR1 about every millisecond while alive; the
// handler is installed without SA_RESTART, as a client's timer or SIGCHLD
// reaper often is, so every slow call of the target fails with EINTR.
class signal_storm {
  public:
    explicit signal_storm(pthread_t target) {
        struct sigaction action = {};
        // An empty handler, not SIG_IGN: an ignored signal would interrupt no call.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        // Must come before the thread starts, because the default action of SIGUSR1 ends the
        // process.
        sigaction(SIGUSR1, &action, &before_);
        thread_ = std::thread([this, target] {
            while (!stop_) {
                pthread_kill(target, SIGUSR1);
                usleep(1000);
            }
        });
    }
    ~signal_storm() {
        stop_ = true;
        // The sender has to be finished before the old action returns, or a later signal could
        // meet the default action. The target thread must still exist until then.
        thread_.join();
        sigaction(SIGUSR1, &before_, nullptr);
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    struct sigaction before_;
};

}  // namespace

TEST_F(CaptureTest, SignalsWithoutRestartLoseNoOutput) {
    // Ten pauses of 0.02 seconds keep the command running for at least 0.2 seconds, long enough
    // for many interruptions while its output is read.
    const char* command = "i=0; while [ $i -lt 10 ]; do echo line$i; sleep 0.02; i=$((i+1)); done";
    std::string text;
    {
        signal_storm storm(pthread_self());
        text = capture({command});
    }
    std::string expected = "cmd: " + std::string(command) + "\r\n";
    for (int i = 0; i < 10; ++i) expected += "line" + std::to_string(i) + "\r\n";
    EXPECT_EQ(text, expected);
}

TEST_F(CaptureTest, CommandsStartWithDefaultSignalsAndAStandardError) {
    struct Case {
        const char* what;
        void (*client)();  // what the client did before calling
        const char* command;
        const char* output;  // the records after the command record
    };
    // A program started by exec inherits blocked and ignored signals. A shell reports death by
    // signal as 128 plus its number: 141 is SIGPIPE (13), 143 is SIGTERM (15). Descriptor 3
    // carries the first status past head. In the last row, a closed standard error would make the
    // redirection fail and the second echo would not run.
    const Case cases[] = {
        {"SIGCHLD blocked in the calling thread",
         [] {
             sigset_t set;
             sigemptyset(&set);
             sigaddset(&set, SIGCHLD);
             pthread_sigmask(SIG_BLOCK, &set, nullptr);
         },
         "sleep 0.1 & wait; echo waited", "waited\r\n"},
        {"SIGPIPE ignored by the client", [] { signal(SIGPIPE, SIG_IGN); },
         "{ { yes; echo \"yes ended $?\" >&3; } | head -n 1 >/dev/null; } 3>&1",
         "yes ended 141\r\n"},
        {"SIGTERM ignored by the client", [] { signal(SIGTERM, SIG_IGN); },
         "sleep 5 & kill $!; wait $!; echo \"sleep ended $?\"", "sleep ended 143\r\n"},
        {"standard error closed by the client", [] { close(STDERR_FILENO); },
         "echo to-stderr >&2 && echo stderr open", "stderr open\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(root.log_root());
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                c.client();
                capture({c.command});
                return "";
            },
            30));
        EXPECT_EQ(module_text("power"), "cmd: " + std::string(c.command) + "\r\n" + c.output);
    }
}

TEST_F(CaptureTest, ProcessLeftInTheBackgroundDoesNotHoldTheCall) {
    // The shell exits at once; the sleep it leaves keeps the pipe open (and
    // names itself, so that the test can end it).
    const char* command = "echo started; sleep 30 2>/dev/null & echo $!";
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string text = capture({command, "echo next"});
    clock_gettime(CLOCK_MONOTONIC, &end);
    // Ten seconds leaves room for a slow machine yet stays well below the 30 of the sleep, whose
    // open pipe end delays the end of file.
    EXPECT_LT(end.tv_sec - start.tv_sec, 10) << "the call waited for the background process";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("cmd: echo started; sleep 30 2>/dev/null & echo \\$!\r\n"
                                            "started\r\n([0-9]+)\r\ncmd: echo next\r\nnext\r\n")))
        << text;
    // The match holds positions in text, so text must stay unchanged until the process number is
    // taken from it.
    pid_t left = static_cast<pid_t>(std::stol(m[1]));
    // Signal 0 sends nothing and only tests that the process exists; the SIGKILL after it keeps
    // the sleep from outliving the test.
    EXPECT_EQ(kill(left, 0), 0) << "the process left behind keeps running";
    kill(left, SIGKILL);
}

TEST_F(CaptureTest, ProcessLeftWritingDoesNotHoldTheCall) {
    // The shell exits at once; the process it leaves keeps a pipe grown to
    // 1 MiB (F_SETPIPE_SZ, 1031) full of one-letter lines, more than half a
    // million records' worth: taking what the pipe holds once the shell has
    // exited would hold the call for minutes. The grace after the exit is a
    // time.
    if (system("command -v perl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no perl to grow the pipe";
    }
    const char* command =
        "perl -e 'fcntl(STDOUT, 1031, 1048576); exec \"yes\"' 2>/dev/null & sleep 0.2";
    std::string text;
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            capture({command, "echo next"});
            return "";
        },
        60));
    const std::string first = "cmd: " + std::string(command) + "\r\n";
    const std::string last = "cmd: echo next\r\nnext\r\n";
    text = module_text("power");
    ASSERT_GE(text.size(), first.size() + last.size()) << text;
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    std::string between = text.substr(first.size(), text.size() - first.size() - last.size());
    size_t lines = 0;
    for (size_t at = 0; at < between.size(); at += 3, ++lines) {
        ASSERT_EQ(between.compare(at, 3, "y\r\n"), 0) << "record " << lines;
    }
    EXPECT_GT(lines, 0u) << "nothing of the process left behind was stored in its grace";
}

TEST_F(CaptureTest, OutputOfARunningShellIsKeptHoweverLate) {
    // Longer than the grace period after an exit: the shell still runs.
    const char* command = "echo early; sleep 1; echo late";
    // A second of silence between the two lines must not be taken for the end of the output.
    EXPECT_EQ(capture({command}), "cmd: " + std::string(command) + "\r\nearly\r\nlate\r\n");
}
