// Things another process plants in the world-writable store: symbolic and
// hard links to files and directories outside it, FIFOs, sockets and
// subdirectories, in the root and in a module directory, under small
// limits so that the module trim and the root purge both run over them
// while writers write.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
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

// What a target outside the store looks like: everything but the link
// count and the change time, which planting and removing links move.
std::string described(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                    std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + " " +
                    std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) d += " [" + read_text(path) + "]";
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : list_dir(path)) d += "\n  " + name + ": " + described(path + "/" + name);
    }
    return d;
}

int bound_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "bind " << path << ": " << strerror(errno);
    }
    return fd;
}

class HostileStoreTest : public FdLeakCheckedTest {
  protected:
    TestRoot root;
};

// The targets are unchanged; no writer blocks on a FIFO or a socket;
// nothing is written through a link; what is stored is whole.
TEST_F(HostileStoreTest, PlantedEntriesNeverReachTheirTargets) {
    const std::string outside = root.path("/outside");
    const std::string victim = outside + "/victim.txt";
    const std::string victim_dir = outside + "/dir";
    write_text(victim, "precious");
    write_text(victim_dir + "/a.txt", "alpha");
    write_text(victim_dir + "/b.txt", std::string(3000, 'b'));
    chmod(victim.c_str(), 0640);
    const time_t old = time(nullptr) - 7200;
    for (const std::string& p : {victim, victim_dir + "/a.txt", victim_dir + "/b.txt", victim_dir}) {
        set_mtime(p, old);
    }
    const std::string before = described(outside);

    // Small limits: every module trims, and the root (over its limit from
    // the start) purges.
    write_text(root.app_settings(), shared_prefs({{"file_size", "1"}, {"dir_size", "2"}}));
    const std::string lr = root.log_root();
    const std::string mod = root.module_dir("mod");
    make_dirs(mod);
    std::vector<int> sockets;
    for (const std::string& dir : {lr, mod}) {
        ASSERT_EQ(symlink(victim.c_str(), (dir + "/link_file").c_str()), 0);
        ASSERT_EQ(symlink(victim_dir.c_str(), (dir + "/link_dir").c_str()), 0);
        ASSERT_EQ(link(victim.c_str(), (dir + "/hard_file").c_str()), 0);
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0666), 0);
        sockets.push_back(bound_socket(dir + "/sock"));
        write_text(dir + "/sub/inner/deep.txt", "deep");
    }
    // A module name that is a link to a directory outside, an old module
    // that is a purge candidate with a subdirectory in it, and the bare
    // names of the writers' prefixes taken by a FIFO and a link.
    ASSERT_EQ(symlink(victim_dir.c_str(), (lr + "/power").c_str()), 0);
    write_text(lr + "/old/record.txt", std::string(1 << 20, 'o'));
    write_text(lr + "/old/keep/inner.txt", "inner");
    set_mtime(lr + "/old/record.txt", old);
    set_mtime(lr + "/old", old);
    ASSERT_EQ(mkfifo((mod + "/mod_main").c_str(), 0666), 0);
    ASSERT_EQ(symlink(victim.c_str(), (mod + "/mod_aux").c_str()), 0);

    KORVANE_EXPECT_CHILD(run_guarded(
        [&]() -> std::string {
            constexpr uint32_t WRITERS = 3, RECORDS = 800;
            std::map<std::string, int> refused;
            std::vector<int> results(WRITERS * RECORDS);
            int fds_before = count_open_fds();
            {
                LogCapture log;
                std::vector<std::thread> threads;
                for (uint32_t w = 0; w < WRITERS; ++w) {
                    threads.emplace_back([&, w] {
                        for (uint32_t s = 0; s < RECORDS; ++s) {
                            std::string text = make_tagged_record(w, s, 1500);
                            const char* names[] = {"mod_main", "mod_aux", nullptr};
                            results[w * RECORDS + s] =
                                s % 50 == 49 ? write_data("power", "power_x", text.c_str(), 0)
                                             : write_file("mod", names[s % 3], text.c_str(), 1, s % 4 == 0);
                        }
                    });
                }
                for (std::thread& t : threads) t.join();
            }
            problems p;
            p.check(count_open_fds() == fds_before, "descriptors leaked");
            for (int r : results) p.check(r == -1 || r == 1500, "result " + std::to_string(r));
            size_t stored = 0;
            for (int r : results) stored += r == 1500;
            p.check(stored > 0, "nothing was written");
            record_census census;
            census.add_dir(mod);
            for (const std::string& problem : census.problems) p.add(problem);
            printf("planted store: %zu of %u records written, %zu still stored after the quota passes\n",
                   stored, WRITERS * RECORDS, census.stored.size());
            return p.text();
        },
        120));

    for (int fd : sockets) close(fd);
    EXPECT_EQ(described(outside), before) << "a target outside the store changed";
    EXPECT_EQ(read_text(lr + "/old/keep/inner.txt"), "inner") << "the purge entered a subdirectory";
    EXPECT_EQ(read_text(mod + "/sub/inner/deep.txt"), "deep") << "the trim entered a subdirectory";
    EXPECT_FALSE(exists(lr + "/old/record.txt")) << "the old module was never purged";
}

}  // namespace
