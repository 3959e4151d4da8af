// A fleet database of a test's own on the ClickHouse server that
// CLICKHOUSE_PORT names (scripts/run-fleet-tests starts one), made with
// fleet/clickhouse/engine and dropped at the end; without a server the
// test is skipped with the reason. Tests may run at once: each database
// is named by the process and a counter.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace korvane_test {

struct Shell {  // a command line's exit status and standard output
    int status;
    std::string out;
};

// Runs a shell command line; standard error goes to the test's output.
inline Shell run(const std::string& line) {
    Shell result{-1, ""};
    FILE* pipe = popen((line + " </dev/null").c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class FleetDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* port = getenv("CLICKHOUSE_PORT");
        if (!port || !*port) {
            GTEST_SKIP() << "CLICKHOUSE_PORT is not set: no ClickHouse server to load into "
                            "(scripts/run-fleet-tests starts one)";
        }
        static int counter = 0;
        database = "fleet_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        env = "env FLEET_DATABASE=" + database + " ";
        Shell schema = run(env + FLEET_DIR "/clickhouse/engine schema");
        ASSERT_EQ(schema.status, 0) << "could not create " << database;
        // Parts are left unmerged, so that rows inserted twice stay twice
        // on disk and only FINAL folds them: a test then sees a repeated
        // insert for what it is, whenever the server would have merged.
        ASSERT_EQ(sql("SYSTEM STOP MERGES " + database + ".records_raw").status, 0);
    }

    void TearDown() override {
        if (!database.empty()) run(env + FLEET_DIR "/clickhouse/engine sql 'DROP DATABASE " + database + "'");
    }

    Shell sql(const std::string& query) {
        return run(env + FLEET_DIR "/clickhouse/engine sql \"" + query + "\"");
    }
    // A query's single value.
    std::string value(const std::string& query) {
        Shell r = sql(query);
        EXPECT_EQ(r.status, 0) << query;
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    long count(const std::string& query) { return std::stol("0" + value(query)); }

    std::string database;
    std::string env;
};

}  // namespace korvane_test
