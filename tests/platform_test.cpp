// The host stand-ins of the platform seam: log line form and build.prop
// reading.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "platform/local_time_lock.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/unique_fd.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/test_root.h"

using namespace korvane_test;

// A conversion nested in another on the same thread (a signal handler's)
// never enters the C library's; with the offset of the conversion before
// it, it gives the same local time, leap days and year ends included.
TEST(LocalTime, NestedConversionGivesWhatTheCLibraryGives) {
    // In UTC these are the epoch, the second before it, the last second of its first day, 29
    // February of 2000 and of 2024, the last second of 2000 and the start of 2100; the present
    // time comes last.
    const int64_t times[] = {0, -1, 86399, 951782400 /* 2000-02-29 */, 978307199, 1709164800,
                            4102444800 /* 2100-01-01 */, time(nullptr)};
    for (int64_t t : times) {
        SCOPED_TRACE(t);
        struct tm expected, nested;
        // This conversion must come before the nested one: it leaves the offset for t that the
        // nested one takes over. With the order swapped, t would get the offset of the time before
        // it in the list, which can differ.
        ASSERT_TRUE(korvane::convert_local_time(t, &expected));
        {
            // Held by this thread, it makes the next call a nested one. The block ends its life,
            // so the next round starts with a plain conversion again.
            korvane::local_time_lock inside_a_conversion;
            ASSERT_TRUE(korvane::convert_local_time(t, &nested));
        }
        EXPECT_EQ(nested.tm_year, expected.tm_year);
        EXPECT_EQ(nested.tm_mon, expected.tm_mon);
        EXPECT_EQ(nested.tm_mday, expected.tm_mday);
        EXPECT_EQ(nested.tm_hour, expected.tm_hour);
        EXPECT_EQ(nested.tm_min, expected.tm_min);
        EXPECT_EQ(nested.tm_sec, expected.tm_sec);
        EXPECT_EQ(nested.tm_wday, expected.tm_wday);
    }
}

TEST(PlatformLog, WritesOneThreadtimeLinePerMessage) {
    CaptureFd err(2);
    KORVANE_LOG("open file %s fail %s --%d\n", "/x", "No such file or directory", 602);
    std::string line = err.text();
    // Date and time with milliseconds, process id, thread id, level and tag, then the message.
    // regex_match takes the whole capture, so a second line or a missing newline fails too.
    std::regex form(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d +\d+ +\d+ D Collection: )"
                    R"(open file /x fail No such file or directory --602\n)");
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    // The pattern takes any number as the process id; the spaces on both sides keep 123 from being
    // found inside 41235.
    EXPECT_NE(line.find(" " + std::to_string(getpid()) + " "), std::string::npos) << line;
}

TEST(PlatformLog, ConcurrentMessagesNeverMix) {
    LogCapture log;
    std::string long_text(2000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) KORVANE_LOG("%d %s\n", t, long_text.c_str());
        });
    }
    for (auto& th : threads) th.join();
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 8u * 200u);
    for (const auto& m : messages) {
        // One digit for t (0 to 7), a space, 2000 x's and the newline make 2003; a message mixed
        // with another would differ in length or text.
        ASSERT_EQ(m.size(), 2u + long_text.size() + 1u) << m.substr(0, 40);
        ASSERT_EQ(m.substr(2), long_text + "\n");
    }
}

TEST(PlatformProperties, ReadsBuildPropWithDefault) {
    TestRoot root;
    char value[PROPERTY_VALUE_MAX];

    EXPECT_EQ(property_get("ro.pemu.product.version", value, "unknown"), 7);
    EXPECT_STREQ(value, "unknown") << "no build.prop gives the default";

    // Longer than value can hold, so that the cut at PROPERTY_VALUE_MAX - 1 characters, with room
    // for the terminating null, is reached below.
    std::string long_value(200, 'v');
    write_text(root.build_prop(),
               "# comment line\n"
               "\n"
               "ro.pemu.product.version=V1.0\n"
               "ro.other=x\n"
               "ro.pemu.product.version=V2.3-final\n"
               "ro.long=" + long_value + "\n");
    EXPECT_EQ(property_get("ro.pemu.product.version", value, "unknown"), 10);
    EXPECT_STREQ(value, "V2.3-final") << "a later line wins";
    EXPECT_EQ(property_get("ro.long", value, "unknown"), PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), long_value.substr(0, PROPERTY_VALUE_MAX - 1));
    EXPECT_EQ(property_get("ro.missing", value, "unknown"), 7);
    EXPECT_STREQ(value, "unknown");
    EXPECT_EQ(property_get("ro.pemu", value, "d"), 1) << "a name's beginning is not the name";
}

TEST(PlatformProperties, OnlyARegularBuildPropIsReadAndNeverWaitedFor) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& path);
        const char* expected;
    };
    const Case cases[] = {
        {"a FIFO without a writer", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "unknown"},
        {"a link to an endless device",
         [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, "unknown"},
        {"a link to a regular file",
         [](const std::string& p) {
             write_text(p + ".real", "ro.pemu.product.version=V9\n");
             ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
         },
         "V9"},
        {"a file longer than the bound, the line past it unread",
         [](const std::string& p) {
             // Over 300 KiB of filler stand between V1 and V2. As a later line wins, V2 would be
             // the answer if reading went past the bound.
             std::string lines;
             while (lines.size() < 300 * 1024) lines += "# filler filler filler filler filler\n";
             write_text(p, "ro.pemu.product.version=V1\n" + lines + "ro.pemu.product.version=V2\n");
         },
         "V1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRoot root;
        make_dirs(root.path("/system"));
        c.plant(root.build_prop());
        // Opening a FIFO with no writer can block and /dev/zero has no end, so the read runs in a
        // child with a limit of 10. An empty string means success; other text tells what was read
        // instead.
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                char value[PROPERTY_VALUE_MAX];
                property_get("ro.pemu.product.version", value, "unknown");
                return std::string(value) == c.expected ? "" : std::string("got ") + value;
            },
            10));
    }
}

// A handle made from a failed open carries that open's error, whatever
// later calls do to errno, through moves and until it is given another
// descriptor.
TEST(PlatformUniqueFd, CarriesTheErrorOfTheOpenThatFailed) {
    struct Case {
        const char* path;
        int flags;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/file", O_RDONLY, ENOENT},
        {"/proc/self/status", O_RDONLY | O_DIRECTORY, ENOTDIR},
        {"/proc/self/status", O_RDONLY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        korvane::unique_fd fd(open(c.path, c.flags | O_CLOEXEC));
        errno = EBADF;
        EXPECT_EQ(fd.valid(), c.error == 0);
        EXPECT_EQ(fd.error(), c.error);
        korvane::unique_fd moved = std::move(fd);
        EXPECT_EQ(moved.error(), c.error);
        moved.reset(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(moved.error(), 0);
    }
    EXPECT_EQ(korvane::unique_fd::failed(EMFILE).error(), EMFILE);
}
