// A new module directory at early boot, when the kernel's random pool is
// not ready yet: getrandom without GRND_NONBLOCK waits for it (seconds on
// older kernels), and a record must never wait with it. This program's own
// syscall() stands in for the C library's, for all code linked into it:
// getrandom answers as such a kernel does, every other call goes through.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "store/record_writer.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr long GRND_NONBLOCK_FLAG = 1;

enum class pool { ordinary, not_ready, no_getrandom };

std::atomic<pool> g_pool{pool::ordinary};
std::atomic<int> g_waiting_calls{0};
std::atomic<int> g_no_wait_calls{0};

using syscall_fn = long (*)(long, long, long, long, long, long, long);

syscall_fn real_syscall() {
    static const auto fn = reinterpret_cast<syscall_fn>(dlsym(RTLD_NEXT, "syscall"));
    return fn;
}

}  // namespace

// Six arguments are taken whatever the call is, as the C library's own
// syscall() passes six to the kernel: those beyond the ones given are
// words of the caller's frame, passed on and never used, which the
// address sanitizer is told not to watch.
extern "C" __attribute__((no_sanitize("address"))) long syscall(long number, ...) noexcept {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& arg : a) arg = va_arg(ap, long);
    va_end(ap);
    pool p = g_pool.load();
    if (number == SYS_getrandom && p != pool::ordinary) {
        if (p == pool::no_getrandom) {
            errno = ENOSYS;
            return -1;
        }
        if ((a[2] & GRND_NONBLOCK_FLAG) != 0) {
            ++g_no_wait_calls;
            errno = EAGAIN;
            return -1;
        }
        // The pool never gets ready within the test: a caller that waits
        // for it hangs, and the child's guard ends it.
        ++g_waiting_calls;
        for (;;) pause();
    }
    return real_syscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

TEST(BootRandomTest, ANewModuleNeverWaitsForTheKernelsRandomPool) {
    struct row {
        const char* what;
        pool kernel;
        bool asks_without_waiting;  // getrandom is there, and asked not to wait
    };
    const row rows[] = {
        {"pool not ready yet", pool::not_ready, true},
        {"no getrandom (kernel before 3.17)", pool::no_getrandom, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TestRoot root;
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                problems found;
                g_pool = r.kernel;
                // Two new modules: each makes its directory under a staging
                // name of its own.
                for (const char* module : {"boot", "early"}) {
                    std::string file = std::string(module) + "_x";
                    found.check(korvane::write_file(module, file.c_str(), "one", 1, 0) == 3,
                                std::string("record of ") + module + " refused");
                    found.check(mode_of(root.module_dir(module)) == 0777,
                                std::string(module) + " is not 0777");
                }
                g_pool = pool::ordinary;
                found.check(list_dir(root.log_root()) == std::vector<std::string>{"boot", "early"},
                            "a staging directory was left in the root");
                found.check(g_waiting_calls == 0, "getrandom was asked to wait");
                found.check((g_no_wait_calls > 0) == r.asks_without_waiting,
                            "getrandom asked without waiting " + std::to_string(g_no_wait_calls) +
                                " times");
                return found.text();
            },
            30));
    }
}

}  // namespace
