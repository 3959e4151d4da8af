// The settings file rewritten by another process while lookups run, both
// the way the settings app does it (a new file renamed over the old one)
// and carelessly (truncated, then written in pieces). The documents are
// larger than one read of the lookup, so a rewrite can fall between reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "quota/limits.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/fd_count.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

class SettingsRewriteTest : public FdLeakCheckedTest {
  protected:
    TestRoot root;
};

// A settings document with `value` for key "k" and `mb` for the size keys,
// padded past 8 KB with other entries.
std::string document(const std::string& value, const std::string& mb) {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"k", value}, {"file_size", mb}, {"dir_size", mb}};
    for (int i = 0; i < 300; ++i) entries.push_back({"pad" + std::to_string(i), std::to_string(i)});
    return shared_prefs(entries);
}

void put(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Lookups the test's threads have finished, counted in memory the
// rewriting process shares.
struct lookup_count {
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};  // the rewriter ends at its next rest
};

// Lookups in flight at once: the three lookup threads of the test.
constexpr int LOOKUPS_IN_FLIGHT = 3;

// After each rewrite, lookups find the document at rest: the rewriter
// waits until more lookups have finished than could have begun during its
// write (or until it is told to stop).
void rest_until_a_lookup_saw_it_whole(const lookup_count* count) {
    const int seen = count->done.load();
    while (!count->stop.load() && count->done.load() < seen + LOOKUPS_IN_FLIGHT + 1) sched_yield();
    if (count->stop.load()) _exit(0);
}

[[noreturn]] void rewrite_forever(const std::string& path, bool atomic, const std::string docs[2],
                                  const lookup_count* count) {
    for (unsigned n = 0;; ++n) {
        const std::string& doc = docs[n % 2];
        if (atomic) {
            std::string tmp = path + ".tmp";
            int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            put(fd, doc);
            close(fd);
            rename(tmp.c_str(), path.c_str());
        } else {
            int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            for (size_t at = 0; at < doc.size(); at += 3000) {
                put(fd, doc.substr(at, 3000));
                sched_yield();
            }
            close(fd);
        }
        rest_until_a_lookup_saw_it_whole(count);
    }
}

// Every value read is the old or the new one, whole; a careless rewrite
// may also be caught half-written, which reads as malformed (null), never
// as a value of neither document. The limits the quota pass reloads
// meanwhile are those of one document or the other.
TEST_F(SettingsRewriteTest, LookupsSeeTheOldOrTheNewDocument) {
    const std::string old_value(40, '1'), new_value(200, '2');
    const std::string docs[2] = {document(old_value, "2"), document(new_value, "3")};
    for (bool atomic : {true, false}) {
        SCOPED_TRACE(atomic ? "atomic rewrite" : "rewrite in place");
        write_text(root.app_settings(), docs[0]);
        KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
            constexpr int THREADS = 4, LOOKUPS = 400;
            std::atomic<int> olds{0}, news{0}, nulls{0}, others{0}, bad_switch{0};
            int fds_before = count_open_fds();
            void* shared = mmap(nullptr, sizeof(lookup_count), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (shared == MAP_FAILED) return std::string("no shared memory");
            lookup_count* count = new (shared) lookup_count;
            {
                CaptureFd out(1);  // the lookup's malformed-document messages
                LogCapture log;
                pid_t writer = fork();
                if (writer == 0) rewrite_forever(root.app_settings(), atomic, docs, count);
                std::vector<std::thread> threads;
                for (int t = 0; t < THREADS; ++t) {
                    threads.emplace_back([&, t] {
                        for (int i = 0; i < LOOKUPS; ++i) {
                            if (t == 0) {
                                // The quota pass reloads the limits.
                                write_file("power", "power_x", "x", 1, 0);
                                continue;
                            }
                            const char* v = parse_xml(root.app_settings().c_str(), "k");
                            if (!v) {
                                ++nulls;
                            } else if (v == old_value) {
                                ++olds;
                            } else if (v == new_value) {
                                ++news;
                            } else {
                                ++others;
                            }
                            int c = needed_collection("k");
                            if (c != 1 && c != -1) ++bad_switch;
                            count->done.fetch_add(1);
                        }
                    });
                }
                for (std::thread& th : threads) th.join();
                // Stopped at rest, so that the file holds a whole document.
                count->stop.store(true);
                waitpid(writer, nullptr, 0);
            }
            // However the machine ran the two processes meanwhile, a lookup
            // of a document at rest reads it.
            const char* at_rest = parse_xml(root.app_settings().c_str(), "k");
            const bool whole_at_rest = at_rest && (at_rest == old_value || at_rest == new_value);
            munmap(shared, sizeof(lookup_count));
            problems p;
            p.check(count_open_fds() == fds_before, "descriptors leaked");
            p.check(others == 0, std::to_string(others) + " values of neither document");
            p.check(bad_switch == 0, std::to_string(bad_switch) + " switches neither on nor unknown");
            if (atomic) p.check(nulls == 0, std::to_string(nulls) + " lookups failed during an atomic rewrite");
            // A failed lookup leaves a limit as it was: the default, if
            // every lookup of the pass failed.
            const std::set<uint64_t> file_limits = {korvane::DEFAULT_MAX_FILE_SIZE, 2u << 20, 3u << 20};
            const std::set<uint64_t> root_limits = {korvane::DEFAULT_MAX_ROOT_SIZE, 2u << 20, 3u << 20};
            p.check(file_limits.count(korvane::max_file_size()) == 1,
                    "file limit " + std::to_string(korvane::max_file_size()));
            p.check(root_limits.count(korvane::max_root_size()) == 1,
                    "root limit " + std::to_string(korvane::max_root_size()));
            p.check(whole_at_rest, "a lookup did not read the document at rest");
            printf("%s: %d old, %d new, %d malformed\n", atomic ? "atomic" : "in place", olds.load(),
                   news.load(), nulls.load());
            return p.text();
        }));
    }
}

}  // namespace
