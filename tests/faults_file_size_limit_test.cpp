// A file-size limit (RLIMIT_FSIZE, which an init script can set) below the
// store's file limit: a write past it fails with EFBIG, and the kernel
// sends the writing thread SIGXFSZ, whose default action ends the process.
// The client lives: the record is cut (and closed) or refused as by any
// failed write, and the signal its write raised is gone, whatever the
// client's mask; a SIGXFSZ of the client's own stays pending.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr rlim_t FILE_SIZE_LIMIT = 4096;

bool is_pending(int signal) {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

void block(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TEST(FileSizeLimitTest, WritePastTheLimitFailsAndTheClientLives) {
    struct Case {
        const char* what;
        size_t before;          // bytes in the file before the record
        bool client_blocks;     // the client blocks SIGXFSZ itself
        bool client_pending;    // and has one of its own pending
        int result;             // of a record of 10,000 bytes
    };
    // Crossing the limit: the text up to it less the terminator, which
    // then takes the record's last two bytes (the terminator's own write
    // fails too). At the limit: nothing written.
    const Case cases[] = {
        {"crossing the limit", 0, false, false, 4094},
        {"at the limit", FILE_SIZE_LIMIT, false, false, 0},
        {"crossing, signal blocked by the client", 100, true, false, 3994},
        {"crossing, the client's own signal pending", 100, true, true, 3994},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRoot root;
        const std::string dir = root.module_dir("power");
        make_dirs(dir);
        // The record's file: the bare file of the prefix when it holds
        // bytes, else a new one.
        if (c.before) write_text(dir + "/power_main", std::string(c.before - 2, 'o') + "\r\n");
        KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
            problems p;
            signal(SIGXFSZ, SIG_DFL);
            if (c.client_blocks) block(SIGXFSZ);
            if (c.client_pending) raise(SIGXFSZ);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = FILE_SIZE_LIMIT;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
            const std::string text(10000, 'x');
            int result = write_data("power", "power_main", text.c_str(), 0);
            p.check(result == c.result, "result " + std::to_string(result));
            p.check(is_pending(SIGXFSZ) == c.client_pending, "SIGXFSZ pending after the call");
            std::vector<std::string> files = list_dir(dir);
            if (files.size() != 1) return "files in the module: " + std::to_string(files.size());
            std::string stored = read_text(dir + "/" + files[0]);
            p.check(stored.size() == c.before + (c.result ? c.result + 2 : 0),
                    "file of " + std::to_string(stored.size()) + " bytes");
            p.check(stored.size() >= 2 && stored.compare(stored.size() - 2, 2, "\r\n") == 0,
                    "the file does not end with the record terminator");
            return p.text();
        }));
    }
}

}  // namespace
