#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/record_writer.h"
#include "support/test_root.h"

using korvane::write_file;
using namespace korvane_test;

namespace {

constexpr int PROCESSES = 4;
constexpr int THREADS = 4;
constexpr int RECORDS = 200;

// "<writer>:<sequence>:<filler>": the filler length varies so that records
// of different sizes meet in the file.
std::string record_text(int writer, int sequence) {
    return std::to_string(writer) + ":" + std::to_string(sequence) + ":" +
           std::string(static_cast<size_t>(10 + (writer * 7 + sequence) % 50), 'a' + writer % 26);
}

// Appends every record of one writer; returns how many were not reported
// as fully written.
int write_records(int writer) {
    int failures = 0;
    for (int sequence = 0; sequence < RECORDS; ++sequence) {
        std::string text = record_text(writer, sequence);
        int with_header = sequence % 3 == 0;
        if (write_file("power", "power_battery", text.c_str(), 1, with_header) !=
            static_cast<int>(text.size())) {
            ++failures;
        }
    }
    return failures;
}

TEST(RecordWriterConcurrencyTest, EveryRecordOfManyWritersIsPresentOnceAndWhole) {
    TestRoot root;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<std::thread> threads;
            std::vector<int> failures(THREADS);
            for (int t = 0; t < THREADS; ++t) {
                threads.emplace_back([&, t] { failures[t] = write_records(p * THREADS + t); });
            }
            int total = 0;
            for (int t = 0; t < THREADS; ++t) {
                threads[t].join();
                total += failures[t];
            }
            _exit(total == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write was not reported whole";
    }

    // Every file is a sequence of records, each [header] text CR LF.
    std::map<std::string, int> seen;
    for (const std::string& name : list_dir(root.module_dir("power"))) {
        std::string data = read_text(root.module_dir("power") + "/" + name);
        size_t pos = 0;
        while (pos < data.size()) {
            if (data.compare(pos, 2, "\r\n") == 0) {
                // A header block: CR LF time CR LF version CR LF.
                size_t time_end = data.find("\r\n", pos + 2);
                size_t version_end = time_end == std::string::npos ? time_end : data.find("\r\n", time_end + 2);
                ASSERT_NE(version_end, std::string::npos) << name << " at " << pos;
                EXPECT_EQ(time_end - pos - 2, 19u) << name << " at " << pos;
                EXPECT_EQ(data.substr(time_end + 2, version_end - time_end - 2), "unknown");
                pos = version_end + 2;
            }
            size_t end = data.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << name << ": record without CR LF at " << pos;
            ++seen[data.substr(pos, end - pos)];
            pos = end + 2;
        }
    }
    size_t missing = 0;
    for (int writer = 0; writer < PROCESSES * THREADS; ++writer) {
        for (int sequence = 0; sequence < RECORDS; ++sequence) {
            auto found = seen.find(record_text(writer, sequence));
            if (found == seen.end()) {
                ++missing;
                continue;
            }
            EXPECT_EQ(found->second, 1) << found->first;
            seen.erase(found);
        }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_TRUE(seen.empty()) << seen.size() << " torn or foreign records, first: "
                              << (seen.empty() ? "" : seen.begin()->first);
}

}  // namespace
