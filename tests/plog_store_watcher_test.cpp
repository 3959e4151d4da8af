// plog follow's store watcher on its own, without a terminal: what lands
// in a store it watches comes out of read_landed() once, in file order,
// also from a file rewritten in place or deleted before it was read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reader/store_watcher.h"
#include "support/test_root.h"

using namespace korvane_test;
using namespace plog;

namespace {

class StoreWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store = root.path("/store");
        make_dirs(store + "/m");
        write_text(store + "/m/old.txt", "before\r\n");
    }

    void put(const std::string& name, const std::string& bytes, int flags) {
        int fd = open((store + "/m/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    // The records that landed since the last call, as "file: text".
    std::vector<std::string> landed(store_watcher& watcher) {
        struct pollfd p = {watcher.fd(), POLLIN, 0};
        while (poll(&p, 1, 100) == 1) watcher.handle_events();
        std::vector<std::string> texts;
        watcher.read_landed(
            [&](watched_file& file) {
                record_entry entry;
                while (file.reader->next(file.final, &entry) == record_reader::step::record) {
                    texts.push_back(file.name + ": " + std::string(entry.view.text));
                }
                return true;
            },
            [] { return true; });
        return texts;
    }

    TestRoot root;
    std::string store;
};

TEST_F(StoreWatcherTest, ReportsWhatLandsOnce) {
    store_watcher watcher(store, {});
    ASSERT_TRUE(watcher.start());
    EXPECT_EQ(landed(watcher), std::vector<std::string>{}) << "what was there is not read";

    put("old.txt", "appended\r\n", O_APPEND);
    put("new.txt", "first\r\nsecond\r\n", O_TRUNC);
    EXPECT_EQ(landed(watcher),
              (std::vector<std::string>{"new.txt: first", "new.txt: second", "old.txt: appended"}));
    EXPECT_EQ(landed(watcher), std::vector<std::string>{});

    // Rewritten in place to the same size, then grown: from the start.
    put("new.txt", "FIRST\r\nsecond\r\n", O_TRUNC);
    EXPECT_EQ(landed(watcher), (std::vector<std::string>{"new.txt: FIRST", "new.txt: second"}));

    // Appended to and deleted before the watcher looked: read to its end.
    put("old.txt", "last words\r\n", O_APPEND);
    ASSERT_EQ(unlink((store + "/m/old.txt").c_str()), 0);
    EXPECT_EQ(landed(watcher), (std::vector<std::string>{"old.txt: last words"}));
    EXPECT_EQ(watcher.files_held(), 1u);

    // A new module.
    make_dirs(store + "/n");
    write_text(store + "/n/x.txt", "in n\r\n");
    std::vector<std::string> texts = landed(watcher);
    EXPECT_EQ(texts, (std::vector<std::string>{"x.txt: in n"}));
    EXPECT_EQ(watcher.unfollowed(), 0);
}

// Idle files hold a descriptor each and no buffer.
TEST_F(StoreWatcherTest, IdleFilesHoldNoBuffer) {
    for (int i = 0; i < 50; ++i) write_text(store + "/m/f" + std::to_string(i) + ".txt", "x\r\n");
    store_watcher watcher(store, {});
    ASSERT_TRUE(watcher.start());
    landed(watcher);
    EXPECT_EQ(watcher.files_held(), 51u);
    EXPECT_EQ(watcher.descriptors_held(), 51u);
    EXPECT_EQ(watcher.buffers_held(), 0u);
}

}  // namespace
