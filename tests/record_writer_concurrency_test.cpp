/*
 * Starts several writers at once against one store and then checks from the stored bytes that no
 * record was lost, doubled or torn. Each test creates its root before starting writers, so forked
 * children inherit it, while spawned peers get its prefix as an argument. Writers report failures
 * only through their exit status, and the files are read after every child has been reaped. The
 * expected records are then rebuilt from writer and sequence numbers, so the record builders must
 * give the same text for the same numbers.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/record_writer.h"
#include "support/tagged_record.h"
#include "support/test_root.h"

using korvane::write_file;
extern char** environ;
using namespace korvane_test;

namespace {

// 4 * 4 * 200 gives 3200 records. One takes at most 100 bytes: 7 of prefix, 59 of filler, 2 for CR
// LF and 32 of header. The total stays under 320,000 bytes, far below the 1 MiB file limit. Counts
// large enough to fill files could bring in the trim, which removes records by design.
constexpr int PROCESSES = 4;
constexpr int THREADS = 4;
constexpr int RECORDS = 200;

// "<writer>:<sequence>:<filler>": the filler length varies so that records
// of different sizes meet in the file.
std::string record_text(int writer, int sequence) {
    // Writer 3, sequence 40: (21 + 40) % 50 is 11, so 21 times 'd' follows "3:40:". The text holds
    // no CR or LF, which lets the reader split records at CR LF.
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
        // The result counts the text alone, without header or CR LF, so the same comparison serves
        // both kinds of record.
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
                // p * THREADS + t numbers the writers 0 to 15 without overlap across processes.
                // Each thread fills only its own slot of failures, which is read after its join.
                threads.emplace_back([&, t] { failures[t] = write_records(p * THREADS + t); });
            }
            int total = 0;
            for (int t = 0; t < THREADS; ++t) {
                threads[t].join();
                total += failures[t];
            }
            // _exit skips destructors and exit handlers, so the child does not tear down its
            // inherited copy of root. The total is reduced to 0 or 1 because a status keeps 8
            // bits: 256 failures would read as 0.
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
            // Record texts begin with a digit, so CR LF at a record's start can only open a
            // header.
            if (data.compare(pos, 2, "\r\n") == 0) {
                // A header block: CR LF time CR LF version CR LF.
                size_t time_end = data.find("\r\n", pos + 2);
                // Without this test npos + 2 would wrap to 1 and the search would start again near
                // the top of the file.
                size_t version_end = time_end == std::string::npos ? time_end : data.find("\r\n", time_end + 2);
                ASSERT_NE(version_end, std::string::npos) << name << " at " << pos;
                // 19 is the length of a time written as YYYY-MM-DD HH:MM:SS.
                EXPECT_EQ(time_end - pos - 2, 19u) << name << " at " << pos;
                EXPECT_EQ(data.substr(time_end + 2, version_end - time_end - 2), "unknown");
                pos = version_end + 2;
            }
            size_t end = data.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << name << ": record without CR LF at " << pos;
            // The whole text is the key, so a torn or merged record becomes a key of its own
            // instead of counting for a real one.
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
            // Erasing what was expected leaves only torn or foreign texts for the last check.
            seen.erase(found);
        }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_TRUE(seen.empty()) << seen.size() << " torn or foreign records, first: "
                              << (seen.empty() ? "" : seen.begin()->first);
}

// The writers of this build's width are forked children; those of the
// other width are processes of the other build's tagged_writer
// (KORVANE_PEER_WRITER, a command: scripts/run-armv7-tests runs the 32-bit
// suite under qemu-arm with the 64-bit host writer). Both append tagged
// records to one module at once; every record must be stored once and
// whole, and nothing else may be in the files.
TEST(RecordWriterConcurrencyTest, WritersOfBothWidthsShareOneStore) {
    const char* peer = getenv("KORVANE_PEER_WRITER");
    if (!peer || !*peer) GTEST_SKIP() << "KORVANE_PEER_WRITER names no writer of the other width";
    // Own writers are 0 and 1, peers 100 and 101, so their tags cannot collide.
    constexpr uint32_t OWN = 2, PEERS = 2, PEER_WRITER_BASE = 100, COUNT = 300;
    TestRoot root;

    std::vector<pid_t> children;
    const std::string count = std::to_string(COUNT);
    for (uint32_t p = 0; p < PEERS; ++p) {
        const std::string writer = std::to_string(PEER_WRITER_BASE + p);
        // The shell parses the variable as a command that may carry arguments of its own. The "sh"
        // after the command in argv becomes $0, so "$@" expands to the root prefix, writer number
        // and count.
        const std::string command = std::string(peer) + " \"$@\"";
        const char* argv[] = {"sh", "-c", command.c_str(), "sh", root.prefix().c_str(), writer.c_str(),
                              count.c_str(), nullptr};
        pid_t child;
        ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        children.push_back(child);
    }
    for (uint32_t w = 0; w < OWN; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (uint32_t sequence = 0; sequence < COUNT; ++sequence) {
                std::string text = make_tagged_record(w, sequence, 40 + sequence % 60);
                if (write_file("power", "power_battery", text.c_str(), 1, sequence % 3 == 0) !=
                    static_cast<int>(text.size())) {
                    ++failures;
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal fails here too, since WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a writer did not write every record whole (status " << status << ")";
    }

    record_census census;
    census.add_dir(root.module_dir("power"));
    // The message is evaluated only when the check fails, so problems[0] is not read from an empty
    // list.
    EXPECT_TRUE(census.problems.empty()) << census.problems.size() << " problems, first: " << census.problems[0];
    size_t wrong = 0;
    for (uint32_t writer : {0u, 1u, PEER_WRITER_BASE, PEER_WRITER_BASE + 1}) {
        for (uint32_t sequence = 0; sequence < COUNT; ++sequence) {
            if (census.count(writer, sequence) != 1) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << "records stored other than once";
    // The loop above looks up expected tags only; the total of (2 + 2) * 300 = 1200 also catches
    // records with other tags.
    EXPECT_EQ(census.stored.size(), static_cast<size_t>((OWN + PEERS) * COUNT));
}

}  // namespace
