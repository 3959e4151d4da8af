// Clients under several user ids, with umask 077, sharing one store: no
// directory or record file the library makes is ever closed to the others.
// The cases run writers as unprivileged users and so need root; without it
// they are skipped.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "store/record_writer.h"
#include "support/capture_fd.h"
#include "support/test_root.h"

using namespace korvane_test;
using korvane::write_file;

namespace {

constexpr uid_t USER_A = 10071;
constexpr uid_t USER_B = 10072;

// The mode of the record file at the first write of each record, seen by
// this program's writev (below).
std::atomic<bool> g_watch_writes{false};
std::atomic<mode_t> g_mode_at_first_write{0};

// Forks a child that becomes `uid` with umask 077 and runs `body`; returns
// the child's pid.
template <typename Body>
pid_t start_as(uid_t uid, Body body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
        umask(077);
        _exit(body());
    }
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class OtherUsersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run writers as two other users";
        // The way to the store is open to everyone, and the root is made
        // 0777 as the device makes it at boot.
        ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
        make_dirs(root.log_root(), 0777);
        ASSERT_EQ(chmod(root.log_root().c_str(), 0777), 0);
        write_text(root.app_settings(), shared_prefs({{"file_size", "64"}, {"dir_size", "100"}}));
    }

    TestRoot root;
};

std::string record_text(uid_t uid, int sequence) {
    return "u" + std::to_string(uid) + " r" + std::to_string(sequence) + " " +
           std::string(200 * 1024, static_cast<char>('a' + sequence % 26));
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(OtherUsersTest, TwoUsersWritingTheSameFileLoseNoRecord) {
    constexpr int RECORDS = 60;
    std::vector<pid_t> writers;
    for (uid_t uid : {USER_A, USER_B}) {
        writers.push_back(start_as(uid, [uid] {
            int refused = 0;
            for (int i = 0; i < RECORDS; ++i) {
                std::string text = record_text(uid, i);
                if (write_file("power", "power_shared", text.c_str(), 1, i % 2) !=
                    static_cast<int>(text.size())) {
                    ++refused;
                }
            }
            return refused > 99 ? 99 : refused;
        }));
    }
    for (pid_t pid : writers) EXPECT_EQ(exit_code(pid), 0) << "records refused";

    std::string all;
    const std::string module = root.module_dir("power");
    EXPECT_EQ(mode_of(module), 0777u);
    for (const std::string& name : list_dir(module)) {
        EXPECT_EQ(mode_of(module + "/" + name), 0777u) << name;
        all += read_text(module + "/" + name);
    }
    for (uid_t uid : {USER_A, USER_B}) {
        for (int i = 0; i < RECORDS; ++i) {
            std::string mark = "u" + std::to_string(uid) + " r" + std::to_string(i) + " ";
            EXPECT_EQ(count_of(all, mark), 1u) << mark;
        }
    }
}

TEST_F(OtherUsersTest, RecordFileIsOpenToEveryoneBeforeItsFirstByte) {
    // Another user's record for the same file, written meanwhile, would
    // otherwise be refused.
    mode_t saved = umask(077);
    g_watch_writes = true;
    EXPECT_EQ(write_file("power", "power_new", "text", 1, 1), 4);
    g_watch_writes = false;
    umask(saved);
    EXPECT_EQ(g_mode_at_first_write.load() & 07777, 0777u);
}

TEST_F(OtherUsersTest, ModuleLeftClosedByAnotherUser) {
    // User A made the module directory and was killed before its mode was
    // set: 0700 and A's. User B then writes to that module.
    struct Case {
        const char* what;
        bool holds_a_file;
        int result;  // of B's write
    };
    const Case cases[] = {
        {"empty: removed and made anew", false, 4},
        {"holding a file: left alone, the record refused", true, -1},
    };
    const std::string module = root.module_dir("power");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(module);
        ASSERT_EQ(exit_code(start_as(USER_A, [&] {
                      if (mkdir(module.c_str(), 0700) != 0) return 1;
                      if (c.holds_a_file) {
                          int fd = open((module + "/power_x_old.txt").c_str(),
                                        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                          if (fd < 0 || write(fd, "old\r\n", 5) != 5) return 2;
                          close(fd);
                      }
                      return 0;
                  })),
                  0);
        LogCapture log;
        EXPECT_EQ(exit_code(start_as(USER_B, [&] {
                      return write_file("power", "power_x", "text", 1, 0) == c.result ? 0 : 1;
                  })),
                  0);
        struct stat st;
        ASSERT_EQ(stat(module.c_str(), &st), 0);
        if (c.holds_a_file) {
            EXPECT_EQ(st.st_uid, USER_A);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(log.contains(formatted(MSG_DIR_STAT_FAIL, module.c_str(), "Permission denied")))
                << log.all();
        } else {
            EXPECT_EQ(st.st_uid, USER_B);
            EXPECT_EQ(st.st_mode & 07777, 0777u);
            std::vector<std::string> names = list_dir(module);
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(read_text(module + "/" + names[0]), "text\r\n");
        }
    }
}

TEST_F(OtherUsersTest, ModeRepairNeverReachesALinkSwappedIn) {
    // User A's module directory is closed to A itself (mode 0), so A's
    // writer repairs its mode; meanwhile another process of A's swaps the
    // name, again and again, with a link to a directory of A's elsewhere.
    const std::string outside = root.path("/outside");
    const std::string module = root.module_dir("power");
    const std::string link = root.log_root() + "/.link";
    make_dirs(outside, 0700);
    make_dirs(module, 0700);
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    for (const std::string& path : {outside, module}) {
        ASSERT_EQ(chown(path.c_str(), USER_A, USER_A), 0);
        ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    }
    ASSERT_EQ(lchown(link.c_str(), USER_A, USER_A), 0);
    pid_t swapper = start_as(USER_A, [&] {
        int dir = open(module.c_str(), O_PATH | O_CLOEXEC);
        if (dir < 0) return 1;
        std::string by_descriptor = "/proc/self/fd/" + std::to_string(dir);
        int root_fd = open(root.log_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The writer may remove the directory that stays closed, and make
        // its own: whatever stands under the name is swapped.
        for (;;) {
            chmod(by_descriptor.c_str(), 0);
            syscall(SYS_renameat2, root_fd, "power", root_fd, ".link", 2 /* RENAME_EXCHANGE */);
        }
    });
    // A record may wait for the mode (the swapper closes it again at
    // once): the writer runs for a while rather than a count of records.
    pid_t writer = start_as(USER_A, [] {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < 1000; ++i) {
            write_file("power", "power_x", "text", 1, 0);
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 5) break;
        }
        return 0;
    });
    EXPECT_EQ(exit_code(writer), 0);
    kill(swapper, SIGKILL);
    int swapped = exit_code(swapper);
    EXPECT_EQ(swapped, 128 + SIGKILL) << "the swapper stopped early";
    EXPECT_EQ(mode_of(outside), 0700u) << "the link's target was opened to everyone";
}

// What this program's mkdirat (below) does while a module directory is
// made: note the mode under the module's name, or make that name first.
enum class on_mkdir { nothing, note_mode, make_module_first };
std::atomic<on_mkdir> g_on_mkdir{on_mkdir::nothing};
std::string g_watched_module;
std::atomic<mode_t> g_mode_seen{0};
std::atomic<ino_t> g_other_writers_dir{0};

TEST_F(OtherUsersTest, ModuleDirectoryIsOpenWhenItsNameAppears) {
    struct Case {
        const char* what;
        on_mkdir action;
    };
    const Case cases[] = {
        {"made by this writer", on_mkdir::note_mode},
        {"made by another writer meanwhile", on_mkdir::make_module_first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_watched_module = root.module_dir("power");
        remove_tree(g_watched_module);
        g_mode_seen = 0;
        g_other_writers_dir = 0;
        mode_t saved = umask(077);
        g_on_mkdir = c.action;
        EXPECT_EQ(write_file("power", "power_x", "text", 1, 0), 4);
        g_on_mkdir = on_mkdir::nothing;
        umask(saved);
        // The name never stood for a directory closed to other users.
        if (c.action == on_mkdir::note_mode) {
            EXPECT_EQ(g_mode_seen.load(), 0u);
        }
        struct stat st;
        ASSERT_EQ(stat(g_watched_module.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        if (c.action == on_mkdir::make_module_first) {
            // The record went into the other writer's directory, which was
            // not replaced.
            EXPECT_EQ(st.st_ino, g_other_writers_dir.load());
        }
        std::vector<std::string> names = list_dir(g_watched_module);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(read_text(g_watched_module + "/" + names[0]), "text\r\n");
        for (const std::string& name : list_dir(root.log_root())) {
            EXPECT_EQ(name, "power") << "left in the root";
        }
    }
}

}  // namespace

// Watches the making of module directories (only while asked to).
extern "C" int mkdirat(int dir_fd, const char* name, mode_t mode) {
    using mkdirat_fn = int (*)(int, const char*, mode_t);
    static mkdirat_fn next = reinterpret_cast<mkdirat_fn>(dlsym(RTLD_NEXT, "mkdirat"));
    on_mkdir action = g_on_mkdir.load();
    if (action == on_mkdir::make_module_first) {
        g_on_mkdir = on_mkdir::nothing;
        mode_t saved = umask(0);
        next(AT_FDCWD, g_watched_module.c_str(), 0777);
        umask(saved);
        struct stat st;
        if (stat(g_watched_module.c_str(), &st) == 0) g_other_writers_dir = st.st_ino;
    }
    int result = next(dir_fd, name, mode);
    if (action == on_mkdir::note_mode) {
        struct stat st;
        if (stat(g_watched_module.c_str(), &st) == 0 && (st.st_mode & 07777) != 0777) {
            g_mode_seen = st.st_mode & 07777;
        }
    }
    return result;
}

// Sees the mode of a record file at its first write (only while watched).
extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
    using writev_fn = ssize_t (*)(int, const struct iovec*, int);
    static writev_fn next = reinterpret_cast<writev_fn>(dlsym(RTLD_NEXT, "writev"));
    if (g_watch_writes.exchange(false)) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) g_mode_at_first_write = st.st_mode;
    }
    return next(fd, iov, count);
}
