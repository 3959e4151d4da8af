// What the settings lookup's messages on standard output may cost the
// client: never its life (a pipe without a reader), never a blocked call
// (a pipe nobody drains), never more than one copy of a message that
// every call would repeat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "settings/settings_lookup.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

class SettingsOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_text(broken_, "<map>\n<string name=\"k\">1</string>\n");
        write_text(good_, shared_prefs({{"k", "1"}}));
    }

    // The two messages, and a good lookup; "" when each gave what it should.
    std::string look_up_all() {
        problems p;
        p.check(korvane::parse_xml(broken_.c_str(), "k") == nullptr, "malformed file not null");
        p.check(korvane::parse_xml(good_.c_str(), long_key_.c_str()) == nullptr, "long key not null");
        const char* v = korvane::parse_xml(good_.c_str(), "k");
        p.check(v && std::string(v) == "1", "good lookup failed");
        return p.text();
    }

    TestRoot root;
    std::string broken_ = root.path("/broken.xml");
    std::string good_ = root.path("/good.xml");
    std::string long_key_ = std::string(300, 'k');
};

enum class standard_output { reader_gone, full_pipe };

TEST_F(SettingsOutputTest, UnreadOrFullPipeNeitherKillsNorBlocks) {
    for (standard_output kind : {standard_output::reader_gone, standard_output::full_pipe}) {
        SCOPED_TRACE(kind == standard_output::reader_gone ? "no reader" : "full pipe");
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                int pipe_fds[2];
                if (pipe(pipe_fds) != 0) return "pipe failed";
                dup2(pipe_fds[1], 1);
                close(pipe_fds[1]);
                if (kind == standard_output::reader_gone) {
                    close(pipe_fds[0]);
                } else {
                    // Filled to the last byte; the read end stays open and
                    // nobody reads.
                    int flags = fcntl(1, F_GETFL);
                    fcntl(1, F_SETFL, flags | O_NONBLOCK);
                    std::string block(4096, 'x');
                    while (write(1, block.data(), block.size()) > 0) {
                    }
                    while (write(1, "x", 1) > 0) {
                    }
                    fcntl(1, F_SETFL, flags);
                }
                problems p;
                p.add(look_up_all());
                // A second thread's lookups are not held up either.
                std::string other;
                std::thread t([&] { other = look_up_all(); });
                t.join();
                p.add(other);
                sigset_t pending;
                sigpending(&pending);
                p.check(!sigismember(&pending, SIGPIPE), "SIGPIPE left pending");
                p.check((fcntl(1, F_GETFL) & O_NONBLOCK) == 0, "standard output's flags changed");
                std::string text = p.text();
                return text.find_first_not_of('\n') == std::string::npos ? "" : text;
            },
            30));
    }
}

TEST_F(SettingsOutputTest, MessageRepeatedByEveryCallIsWrittenOnce) {
    std::string printed;
    {
        CaptureFd out(1);
        for (int i = 0; i < 100; ++i) {
            korvane::parse_xml(broken_.c_str(), "k");
            korvane::parse_xml(good_.c_str(), long_key_.c_str());
        }
        printed = out.text();
    }
    EXPECT_EQ(printed, "no element found at line 3\nthe param key: " + long_key_ + " is long than 255\n");
}

TEST_F(SettingsOutputTest, KeyOfAnyLengthMakesABoundedMessage) {
    const std::string huge_key(1 << 20, 'h');
    std::string printed;
    {
        CaptureFd out(1);
        EXPECT_EQ(korvane::parse_xml(good_.c_str(), huge_key.c_str()), nullptr);
        printed = out.text();
    }
    EXPECT_EQ(printed, "the param key: " + huge_key.substr(0, 1000) + " is long than 255\n");
}

}  // namespace
