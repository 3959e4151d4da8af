// Another process removes the module directory again and again while
// writers write into it. It takes the files out the way a careful cleaner
// would, by moving each out of the store (into a holding directory on the
// same file system, which keeps every record accountable) and then
// removing the emptied directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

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

class ModuleRemovalTest : public FdLeakCheckedTest {
  protected:
    TestRoot root;
};

[[noreturn]] void remove_module_forever(const std::string& module, const std::string& holding) {
    for (unsigned n = 0;; ++n) {
        if (DIR* d = opendir(module.c_str())) {
            while (struct dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::string to = holding + "/" + std::to_string(n) + "-" + e->d_name;
                rename((module + "/" + e->d_name).c_str(), to.c_str());
            }
            closedir(d);
        }
        rmdir(module.c_str());
        // Room for some records between removals.
        usleep(200);
    }
}

size_t count_of(const std::vector<std::string>& messages, const std::string& ending) {
    size_t n = 0;
    for (const std::string& m : messages) {
        if (m.size() >= ending.size() && m.compare(m.size() - ending.size(), ending.size(), ending) == 0) ++n;
    }
    return n;
}

// No crash; every -1 comes with the message of the step that failed; every
// record reported written is stored once, in the store or among the files
// the remover took.
TEST_F(ModuleRemovalTest, WritersSurviveTheirDirectoryBeingRemovedInALoop) {
    const std::string holding = root.path("/data/taken");
    make_dirs(holding);
    // Limits far above what is written: no quota pass deletes anything.
    write_text(root.app_settings(), shared_prefs({{"file_size", "64"}, {"dir_size", "1024"}}));
    KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
        constexpr uint32_t WRITERS = 4, RECORDS = 1500;
        int fds_before = count_open_fds();
        writers_outcome run = run_writers_beside(
            [&] { remove_module_forever(root.module_dir("power"), holding); }, WRITERS, RECORDS,
            [](uint32_t w, uint32_t s) {
                std::string text = make_tagged_record(w, s, 60 + (w * 31 + s) % 300);
                // Both kinds of target: today's file of a prefix, and a file
                // named by the stamp alone.
                return s % 2 ? write_data("power", "power_battery", text.c_str(), s % 5 == 0)
                             : write_file("power", nullptr, text.c_str(), 1, s % 5 == 0);
            });
        const std::vector<int>& results = run.results;
        const std::vector<std::string>& messages = run.messages;
        problems p;
        p.check(count_open_fds() == fds_before, "descriptors leaked");
        record_census census;
        census.add_dir(root.module_dir("power"));
        census.add_dir(holding);
        for (const std::string& problem : census.problems) p.add(problem);

        size_t refused = 0;
        for (uint32_t w = 0; w < WRITERS; ++w) {
            for (uint32_t s = 0; s < RECORDS; ++s) {
                int r = results[w * RECORDS + s];
                int stored = census.count(w, s);
                if (r == -1) {
                    ++refused;
                    p.check(stored == 0, "a refused record was stored");
                } else {
                    p.check(r == static_cast<int>(60 + (w * 31 + s) % 300) && stored == 1,
                            "record " + std::to_string(w) + "/" + std::to_string(s) + ": result " +
                                std::to_string(r) + ", stored " + std::to_string(stored) + " times");
                }
            }
        }
        // The messages that end a call with -1: the directory could not be
        // prepared (81, 86, 92) or the record file not opened (602).
        size_t ending = count_of(messages, "--81\n") + count_of(messages, "--86\n") +
                        count_of(messages, "--92\n") + count_of(messages, "--602\n");
        p.check(ending == refused, std::to_string(refused) + " refusals, " + std::to_string(ending) +
                                       " messages that end a call");
        printf("module removal: %zu of %u records refused\n", refused, WRITERS * RECORDS);
        return p.text();
    }));
}

}  // namespace
