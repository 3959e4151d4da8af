// ensure_dir and is_dir.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fs/dir_reader.h"
#include "fs/directories.h"
#include "korvane_utils.h"
#include "messages.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

using korvane::link_policy;

// 0 when `path` is prepared as a directory, -1 otherwise. The writer
// prepares the log root following a link, a module directory never.
int ensure_dir(const std::string& path, link_policy links = link_policy::follow) {
    return korvane::ensure_dir(AT_FDCWD, path.c_str(), path.c_str(), links).valid() ? 0 : -1;
}

class DirectoriesTest : public ::testing::Test {
  protected:
    TestRoot root;
};

TEST_F(DirectoriesTest, CreatesWithMode0777WhateverTheUmask) {
    mode_t old = umask(077);
    std::string dir = root.path("/data/new");
    EXPECT_EQ(ensure_dir(dir), 0);
    umask(old);
    EXPECT_EQ(mode_of(dir), 0777u);
}

TEST_F(DirectoriesTest, ExistingDirectoryGetsMode0777) {
    std::string dir = root.path("/data/old");
    make_dirs(dir, 0700);
    chmod(dir.c_str(), 0700);
    LogCapture log;
    EXPECT_EQ(ensure_dir(dir), 0);
    EXPECT_EQ(mode_of(dir), 0777u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(DirectoriesTest, MissingParentFailsWithMkdirMessage) {
    std::string dir = root.path("/data/missing/child");
    LogCapture log;
    EXPECT_EQ(ensure_dir(dir), -1);
    EXPECT_EQ(log.all(), formatted(MSG_MKDIR_FAIL, dir.c_str(), "No such file or directory"));
    EXPECT_FALSE(exists(root.path("/data/missing")));
}

TEST_F(DirectoriesTest, DanglingLinkFailsWithMkdirMessage) {
    // Its status reads as missing, and mkdir finds the name taken. The
    // link is left as it is; the writer then fails its record. (Below the
    // log root a link is never followed: "not a dir", as for any link.)
    struct Row {
        const char* what;
        std::string path;
    } rows[] = {
        {"as the log root", root.log_root()},
        {"elsewhere", root.path("/data/dangling")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        make_dirs(r.path.substr(0, r.path.rfind('/')));
        ASSERT_EQ(symlink(root.path("/nowhere").c_str(), r.path.c_str()), 0);
        LogCapture log;
        EXPECT_EQ(ensure_dir(r.path), -1);
        EXPECT_EQ(log.all(), formatted(MSG_MKDIR_FAIL, r.path.c_str(), "File exists"));
        struct stat st;
        ASSERT_EQ(lstat(r.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_FALSE(exists(root.path("/nowhere")));
        unlink(r.path.c_str());
    }
}

TEST_F(DirectoriesTest, RegularFileIsNotADirAndLeftAlone) {
    std::string file = root.path("/data/file");
    write_text(file, "keep");
    chmod(file.c_str(), 0600);
    LogCapture log;
    EXPECT_EQ(ensure_dir(file), -1);
    EXPECT_EQ(log.all(), formatted(MSG_NOT_A_DIR, file.c_str(), "Not a directory"));
    EXPECT_EQ(read_text(file), "keep");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(DirectoriesTest, UnreadableStatusFailsWithStatMessageAndCreatesNothing) {
    // A parent that is a regular file makes the status unreadable
    // (ENOTDIR) for root and non-root alike.
    std::string file = root.path("/data/file");
    write_text(file, "x");
    std::string dir = file + "/child";
    LogCapture log;
    EXPECT_EQ(ensure_dir(dir), -1);
    EXPECT_EQ(log.all(), formatted(MSG_DIR_STAT_FAIL, dir.c_str(), "Not a directory"));
}

TEST_F(DirectoriesTest, ParentWithoutSearchRightFailsWithStatMessage) {
    // Root ignores directory permissions: the preparation runs in a child
    // without privileges (as nobody when the tests run as root).
    ASSERT_EQ(chmod(root.prefix().c_str(), 0755), 0);
    std::string parent = root.path("/data/locked");
    make_dirs(parent);
    chmod(parent.c_str(), 0600);
    std::string dir = parent + "/child";
    LogCapture log;
    EXPECT_EQ(run_in_child(child_rights::unprivileged,
                           [&] {
                               if (ensure_dir(dir) != -1) _exit(3);
                           }),
              "")
        << "ensure_dir did not fail with -1";
    EXPECT_EQ(log.all(), formatted(MSG_DIR_STAT_FAIL, dir.c_str(), "Permission denied"));
    chmod(parent.c_str(), 0700);
    EXPECT_FALSE(exists(dir));
}

TEST_F(DirectoriesTest, ModuleDirectoryLinkIsNeverFollowed) {
    std::string outside = root.path("/outside");
    make_dirs(outside);
    chmod(outside.c_str(), 0700);
    make_dirs(root.log_root());
    std::string module = root.module_dir("power");
    ASSERT_EQ(symlink(outside.c_str(), module.c_str()), 0);

    LogCapture log;
    EXPECT_EQ(ensure_dir(module, link_policy::no_follow), -1);
    EXPECT_EQ(log.all(), formatted(MSG_NOT_A_DIR, module.c_str(), "Not a directory"));
    EXPECT_EQ(mode_of(outside), 0700u) << "the link's target keeps its mode";
}

TEST_F(DirectoriesTest, LogRootLinkIsFollowed) {
    std::string real = root.path("/data/real_plog");
    make_dirs(real);
    ASSERT_EQ(symlink(real.c_str(), root.log_root().c_str()), 0);
    EXPECT_EQ(ensure_dir(root.log_root()), 0);
    EXPECT_EQ(mode_of(real), 0777u);
}

TEST_F(DirectoriesTest, LostCreationRaceIsNotAFailure) {
    // Many threads preparing the same new directory: each sees it there.
    std::string dir = root.path("/data/raced");
    for (int round = 0; round < 20; ++round) {
        rmdir(dir.c_str());
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                if (ensure_dir(dir) != 0) ++failures;
            });
        }
        for (auto& th : threads) th.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
    }
}

TEST_F(DirectoriesTest, IsDirClassifiesPaths) {
    std::string dir = root.path("/data/d");
    std::string file = root.path("/data/f");
    std::string fifo = root.path("/data/p");
    std::string dir_link = root.path("/data/dl");
    std::string file_link = root.path("/data/fl");
    make_dirs(dir);
    write_text(file, "x");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.c_str(), dir_link.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), file_link.c_str()), 0);

    struct Case {
        const char* path;
        int expected;
    } cases[] = {
        {nullptr, -1},          {"", -1},
        {"/nonexistent/x", -1}, {fifo.c_str(), -1},
        {file.c_str(), 0},      {file_link.c_str(), 0},
        {dir.c_str(), 1},       {dir_link.c_str(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_dir(c.path), c.expected) << (c.path ? c.path : "(null)");
    }
}

// A listing that cannot start again at its first entry yields nothing and
// says why, rather than going on from wherever the position was left.
TEST_F(DirectoriesTest, ReaderThatCannotRewindYieldsNothing) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    korvane::unique_fd read_end(pipe_fds[0]);
    korvane::unique_fd write_end(pipe_fds[1]);
    korvane::dir_reader reader(korvane::borrowed_dir, read_end.get());
    EXPECT_EQ(reader.rewind(), -ESPIPE);
    errno = 0;
    EXPECT_EQ(reader.next(), nullptr);
    EXPECT_EQ(errno, ESPIPE);

    // A directory rewinds, and lists from its first entry every time.
    make_dirs(root.path("/data/listed"));
    write_text(root.path("/data/listed/a"), "a");
    korvane::unique_fd dir = open_module_dir(root.path("/data/listed"));
    korvane::dir_reader listing(korvane::borrowed_dir, dir.get());
    ASSERT_STREQ(listing.next(), "a");
    EXPECT_EQ(listing.next(), nullptr);
    EXPECT_EQ(listing.rewind(), 0);
    EXPECT_STREQ(listing.next(), "a");
}
