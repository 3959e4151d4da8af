// Files and module directories appearing and vanishing while the quota
// passes scan: another process keeps creating and deleting files in the
// module directory (so that they vanish between the two passes of the
// trim) and module directories and stray files in the root (so that they
// vanish during the root scan and the purge), while writers write under
// small limits that keep both passes deleting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/child_run.h"
#include "support/fd_count.h"
#include "support/tagged_record.h"
#include "support/test_root.h"
#include "support/writers_beside.h"

using namespace korvane_test;

namespace {

class ScanChurnTest : public FdLeakCheckedTest {
  protected:
    TestRoot root;
};

void sparse_file(const std::string& path, off_t size, time_t mtime) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (ftruncate(fd, size) == 0 && mtime) {
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        futimens(fd, times);
    }
    close(fd);
}

[[noreturn]] void churn_forever(const std::string& log_root) {
    const std::string module = log_root + "/power";
    const time_t old = time(nullptr) - 3600;
    for (unsigned n = 0;; ++n) {
        std::string file = module + "/churn_" + std::to_string(n % 8) + ".txt";
        std::string other = log_root + "/cm" + std::to_string(n % 4);
        std::string stray = log_root + "/stray" + std::to_string(n % 4);
        switch (n % 6) {
            case 0:
                // Counted by pass one, perhaps gone by pass two.
                sparse_file(file, 300 << 10, old + n % 100);
                break;
            case 1:
                unlink((module + "/churn_" + std::to_string((n + 3) % 8) + ".txt").c_str());
                break;
            case 2:
                // An old module, a purge candidate, that may vanish under
                // the purge.
                mkdir(other.c_str(), 0777);
                sparse_file(other + "/big.txt", 2 << 20, old);
                {
                    struct timespec times[2] = {{old, 0}, {old, 0}};
                    utimensat(AT_FDCWD, other.c_str(), times, 0);
                }
                break;
            case 3:
                unlink((other + "/big.txt").c_str());
                rmdir(other.c_str());
                break;
            case 4:
                sparse_file(stray, 1 << 20, 0);
                break;
            case 5:
                unlink(stray.c_str());
                break;
        }
    }
}

// No crash or hang; every result is -1 or the whole text; every message is
// one of the passes' own (an entry that vanished) or a refusal of the
// record file; what is stored is whole; nothing below a module directory
// is touched.
TEST_F(ScanChurnTest, QuotaPassesSurviveEntriesVanishingMidScan) {
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "4"}}));
    const std::string keep = root.module_dir("power") + "/keep/inner.txt";
    write_text(keep, "inner");
    KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
        constexpr uint32_t WRITERS = 4, RECORDS = 1500;
        int fds_before = count_open_fds();
        writers_outcome run = run_writers_beside(
            [&] { churn_forever(root.log_root()); }, WRITERS, RECORDS, [](uint32_t w, uint32_t s) {
                std::string text = make_tagged_record(w, s, 200 + s % 1000);
                return write_data("power", "power_battery", text.c_str(), 0);
            });
        const std::vector<int>& results = run.results;
        const std::vector<std::string>& messages = run.messages;
        problems p;
        p.check(count_open_fds() == fds_before, "descriptors leaked");
        for (uint32_t w = 0; w < WRITERS; ++w) {
            for (uint32_t s = 0; s < RECORDS; ++s) {
                int r = results[w * RECORDS + s];
                p.check(r == -1 || r == static_cast<int>(200 + s % 1000), "result " + std::to_string(r));
            }
        }
        const std::regex known(
            "(Get stat on .* Error：No such file or directory  --(190|267)"
            "|Open Directory( \\(2\\)| \\(3\\))? .* Error：(No such file or directory|Not a directory)"
            "|open file .* fail (No such file or directory|Too many links) --602)\n");
        size_t shown = 0;
        for (const std::string& m : messages) {
            if (!std::regex_match(m, known) && shown++ < 5) p.add("unexpected message: " + m);
        }
        for (unsigned n = 0; n < 8; ++n) {
            unlink((root.module_dir("power") + "/churn_" + std::to_string(n) + ".txt").c_str());
        }
        record_census census;
        census.add_dir(root.module_dir("power"));
        for (const std::string& problem : census.problems) p.add(problem);
        for (const auto& [id, times] : census.stored) p.check(times == 1, "a record stored twice");
        p.check(census.stored.size() > 0, "nothing stored");
        p.check(read_text(keep) == "inner", "a subdirectory's file was touched");
        printf("scan churn: %zu records stored after trims and purges, %zu messages\n",
               census.stored.size(), messages.size());
        return p.text();
    }));
}

}  // namespace
