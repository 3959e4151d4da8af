// plog follow with show's filters: --module, --file, --grep and --since
// select what it prints, -n N starts with the last N stored records, and
// --until is refused with a reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_follower.h"
#include "support/plog_runner.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

class PlogFollowFiltersTest : public ::testing::Test {
  protected:
    // Starts follow with `arguments`, then waits until a record written
    // now comes through: "sync N" records pass every filter used here.
    void start(const std::string& arguments) {
        follower_ = std::make_unique<PlogFollower>(plog_command_line(root, "follow --json " + arguments));
        auto sync = [](int round) { return "sync battery " + std::to_string(round); };
        std::vector<std::string> passed;
        ASSERT_TRUE(follower_->wait_until_following(
            [&](int round) { ASSERT_GT(write_data("power", "power_sync", sync(round).c_str(), 1), 0); },
            [&](const std::string& line, int round) {
                return json::parse(line)["text"] == sync(round);
            },
            &passed))
            << "follow never printed";
        for (const std::string& line : passed) {
            std::string text = json::parse(line)["text"];
            if (text.rfind("sync battery ", 0) != 0) first_lines_.push_back(text);
        }
    }

    // What follow prints up to the record `last` (not included).
    std::vector<std::string> read_until(const std::string& last) {
        std::vector<std::string> texts;
        std::string line;
        while (follower_->next_line(&line)) {
            json record = json::parse(line);
            EXPECT_TRUE(record.contains("cursor")) << line;
            std::string text = record["text"];
            if (text == last) return texts;
            if (text.rfind("sync battery ", 0) != 0) texts.push_back(text);
        }
        ADD_FAILURE() << "\"" << last << "\" never came";
        return texts;
    }

    TestRoot root;
    std::unique_ptr<PlogFollower> follower_;
    std::vector<std::string> first_lines_;  // printed before the first sync
};

TEST_F(PlogFollowFiltersTest, StartsWithTheLastRecordsAskedFor) {
    for (const char* text : {"battery 1", "wifi 1", "battery 2", "battery 3"}) {
        ASSERT_GT(write_data("power", "power_battery", text, 1), 0);
    }
#ifdef PLOG_HAS_REGEX
    PlogFollower follow(plog_command_line(root, "follow --json -n 2 --grep battery"));
#else
    PlogFollower follow(plog_command_line(root, "follow --json -n 2"));
#endif
    // The stored ones come first; once they are printed, follow watches,
    // and what lands now comes next, once.
    std::vector<std::string> texts;
    std::string line;
    for (int i = 0; i < 2 && follow.next_line(&line); ++i) texts.push_back(json::parse(line)["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"battery 2", "battery 3"}));
    ASSERT_GT(write_data("power", "power_battery", "battery 4", 1), 0);
    ASSERT_TRUE(follow.next_line(&line));
    EXPECT_EQ(json::parse(line)["text"], "battery 4");
    EXPECT_EQ(follow.stop(SIGTERM), 0);
}

TEST_F(PlogFollowFiltersTest, PrintsOnlyWhatTheFiltersSelect) {
    ASSERT_GT(write_data("power", "power_battery", "battery before the start", 1), 0);
    std::string arguments = "-n 0 --module power --file power_ --since -1h";
#ifdef PLOG_HAS_REGEX
    arguments += " --grep 'battery|CHARGE|end$'";
#endif
    ASSERT_NO_FATAL_FAILURE(start(arguments));
    EXPECT_TRUE(first_lines_.empty());  // -n 0: nothing stored is printed
    ASSERT_GT(write_data("power", "power_battery", "battery 50%", 1), 0);
    ASSERT_GT(write_data("net", "net_battery", "battery in another module", 1), 0);
    ASSERT_GT(write_file("power", "other_battery", "battery in another file", 1, 1), 0);
    ASSERT_GT(write_data("power", "power_battery", "charge 51%", 1), 0);
    ASSERT_GT(write_data("power", "power_battery", "CHARGE 52%", 1), 0);
    ASSERT_GT(write_data("power", "power_battery", "the end", 1), 0);
#ifdef PLOG_HAS_REGEX
    // An upper-case letter in the pattern: case counts, so "charge" fails.
    const std::vector<std::string> expected = {"battery 50%", "CHARGE 52%"};
#else
    const std::vector<std::string> expected = {"battery 50%", "charge 51%", "CHARGE 52%"};
#endif
    EXPECT_EQ(read_until("the end"), expected);
    EXPECT_EQ(follower_->stop(SIGINT), 0);
}

TEST_F(PlogFollowFiltersTest, RefusesUntilWithAReason) {
    PlogOutcome run = run_plog(root, "follow --until now");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--until has no place here"), std::string::npos) << run.err;
}

}  // namespace
