// The free-space floor crossed while writers run: /data is a 130 MB tmpfs
// (in a private mount namespace) on which another thread lays down and
// takes away a 40 MB ballast file, so the free space swings across the
// 100 MB floor under the writers' feet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/fd_count.h"
#include "support/tagged_record.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

class FreeSpaceFloorTest : public FdLeakCheckedTest {
  protected:
    TestRoot root;
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each record is either refused with -1 and the free-space message and
// stored nowhere, or reported whole and stored once; both happen; once
// the ballast is gone for good, writes succeed again.
TEST_F(FreeSpaceFloorTest, WritersSeeTheFloorComeAndGoRecordByRecord) {
    KORVANE_EXPECT_CHILD(run_on_tmpfs(root.path("/data"), "size=130m", [&]() -> std::string {
        constexpr uint32_t WRITERS = 4, RECORDS = 20000, SWINGS = 30;
        const std::string ballast = root.path("/data/ballast");
        std::vector<int> results(WRITERS * RECORDS, -2);
        std::atomic<bool> stop{false};
        // Limits far above what is written: every record stays.
        write_text(root.app_settings(), shared_prefs({{"file_size", "64"}, {"dir_size", "1024"}}));
        std::string log_text;
        int fds_before = count_open_fds();
        {
            LogCapture log;
            std::vector<std::thread> threads;
            for (uint32_t w = 0; w < WRITERS; ++w) {
                threads.emplace_back([&, w] {
                    for (uint32_t s = 0; s < RECORDS && !stop; ++s) {
                        std::string text = make_tagged_record(w, s, 80 + s % 200);
                        results[w * RECORDS + s] = write_data("power", "power_battery", text.c_str(), s % 7 == 0);
                    }
                });
            }
            // The ballast swings the free space from about 130 MB to 90 MB
            // and back while the writers run.
            for (uint32_t swing = 0; swing < SWINGS; ++swing) {
                int fd = open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    if (posix_fallocate(fd, 0, 40 << 20) != 0) log_text += "fallocate failed\n";
                    close(fd);
                }
                usleep(2000);
                unlink(ballast.c_str());
                usleep(2000);
            }
            stop = true;
            for (std::thread& t : threads) t.join();
            log_text += log.all();
        }
        problems p;
        p.check(count_open_fds() == fds_before, "descriptors leaked");
        record_census census;
        census.add_dir(root.module_dir("power"));
        for (const std::string& problem : census.problems) p.add(problem);
        size_t refused = 0, written = 0;
        for (uint32_t w = 0; w < WRITERS; ++w) {
            for (uint32_t s = 0; s < RECORDS; ++s) {
                int r = results[w * RECORDS + s];
                int stored = census.count(w, s);
                if (r == -2) break;  // not attempted
                if (r == -1) {
                    ++refused;
                    p.check(stored == 0, "a refused record was stored");
                } else {
                    ++written;
                    p.check(r == static_cast<int>(80 + s % 200) && stored == 1,
                            "record " + std::to_string(w) + "/" + std::to_string(s) + ": result " +
                                std::to_string(r) + ", stored " + std::to_string(stored) + " times");
                }
            }
        }
        // One message per refusal, and no other.
        size_t floor_messages = count_of(log_text, "free space is ");
        p.check(floor_messages == refused, std::to_string(refused) + " refusals, " +
                                               std::to_string(floor_messages) + " floor messages");
        p.check(count_of(log_text, "\n") == floor_messages, "other messages: " + log_text.substr(0, 300));
        p.check(refused > 0 && written > 0, "the floor was never crossed while writing: " +
                                                std::to_string(refused) + " refused, " +
                                                std::to_string(written) + " written");
        std::string last = make_tagged_record(99, 0, 50);
        p.check(write_data("power", "power_battery", last.c_str(), 0) == 50, "no write after the ballast went");
        return p.text();
    }));
}

}  // namespace
