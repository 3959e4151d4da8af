// A client that dlcloses the library while threads that used it still
// run: they exit later (running the library's thread-exit destructors), and
// the client forks afterwards (running its fork handlers).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

using parse_xml_fn = const char* (*)(const char*, const char*);

TEST(UnloadTest, ThreadsThatUsedTheLibraryExitAfterItsDlclose) {
    TestRoot root;
    const std::string settings = root.path("/settings.xml");
    write_text(settings, shared_prefs({{"k", "1"}}));
    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            // A dlclose leaves the library mapped, used or not.
            void* library = dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_LOCAL);
            if (!library) return std::string("dlopen: ") + dlerror();
            dlclose(library);
            if (!dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_NOLOAD)) return "unloaded at dlclose";
            dlclose(library);

            library = dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_LOCAL);
            if (!library) return std::string("dlopen: ") + dlerror();
            auto parse_xml = reinterpret_cast<parse_xml_fn>(dlsym(library, "parse_xml"));
            if (!parse_xml) return "no parse_xml";
            std::atomic<int> stage{0};
            std::string value;
            // The lookup gives the thread a result buffer, handed back by a
            // thread-exit destructor of the library.
            std::thread user([&] {
                const char* v = parse_xml(settings.c_str(), "k");
                value = v ? v : "(null)";
                stage = 1;
                while (stage.load() != 2) usleep(1000);
            });
            while (stage.load() != 1) usleep(1000);
            if (dlclose(library) != 0) return std::string("dlclose: ") + dlerror();
            stage = 2;
            user.join();
            if (value != "1") return "lookup gave " + value;
            pid_t child = fork();
            if (child == 0) _exit(0);
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
                return "fork after dlclose failed";
            }
            if (!dlopen(KORVANE_UTILS_SO, RTLD_NOW | RTLD_NOLOAD)) return "the library was unloaded";
            return "";
        },
        30));
}

}  // namespace
