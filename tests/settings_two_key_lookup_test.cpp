// One parse answering two keys, against two lookups of one key each, and
// what the quota pass's reload prints and opens.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "korvane_utils.h"
#include "quota/limits.h"
#include "settings/settings_lookup.h"
#include "support/capture_fd.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

const char PROLOG[] = "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n";

// Copies the result at once, so a later lookup can't affect it, and turns null into text, because
// building a std::string from a null pointer is undefined.
std::string as_text(const char* v) { return v ? v : "(null)"; }

TEST(SettingsTwoKeyLookupTest, EachKeyIsCapturedAsItsOwnLookupWould) {
    TestRoot root;
    const char* docs[] = {
        "<map>\n<string name=\"file_size\">5</string>\n<string name=\"dir_size\">100</string>\n</map>\n",
        "<map>\n<string name=\"dir_size\">100</string>\n</map>\n",  // one missing
        "<map>\n<string name=\"file_size\" />\n    <string name=\"dir_size\">7</string>\n</map>\n",
        "<map>\n<string name=\"file_size\">12\n34</string><string name=\"dir_size\">8</string>\n</map>\n",
        "<map>\n<int a=\"file_size\" b=\"dir_size\" />\n</map>\n",  // both keys in one element
        "<map>\n<int a=\"file_size\" b=\"dir_size\">3</int>\n</map>\n",
        // later matches win
        ("<map>\n<s name=\"file_size\">1</s><s name=\"dir_size\">2</s>\n"
         "<s name=\"dir_size\">20</s><s name=\"file_size\">10</s>\n</map>\n"),
        "<map>\n<s name=\"file_size\">1&amp;2</s><s name=\"dir_size\"><![CDATA[4]]></s>\n</map>\n",
        "<map>\n</map>\n",
    };
    // The expected values come from parse_xml on the same file, not from literals, so this checks
    // that the two lookups agree rather than what either should return.
    for (const char* body : docs) {
        std::string doc = std::string(PROLOG) + body;
        write_text(root.app_settings(), doc);
        std::string file_size = as_text(parse_xml(root.app_settings().c_str(), "file_size"));
        std::string dir_size = as_text(parse_xml(root.app_settings().c_str(), "dir_size"));

        korvane::setting_query q[2];
        q[0].key = "file_size";
        q[1].key = "dir_size";
        korvane::lookup_settings(root.app_settings().c_str(), q, 2);
        // A key the document lacks must still be marked answered, as in the empty map, where
        // neither key occurs.
        ASSERT_TRUE(q[0].answered && q[1].answered) << doc;
        EXPECT_EQ(q[0].value, file_size) << doc;
        EXPECT_EQ(q[1].value, dir_size) << doc;
    }
}

TEST(SettingsTwoKeyLookupTest, ValuesAcrossTheReadBoundaryMatchSingleLookups) {
    TestRoot root;
    // `at` is the offset of the first closing tag, moved from 8186 to 8194. The head takes 83
    // bytes, so at 8192 the value is 8109 nines and ends exactly at the boundary; at 8186 the
    // boundary falls inside the second opening tag instead.
    for (size_t at = 8192 - 6; at <= 8192 + 2; ++at) {
        std::string head = std::string(PROLOG) + "<map>\n<s name=\"file_size\">";
        std::string doc = head + std::string(at - head.size(), '9') + "</s><s name=\"dir_size\">" +
                          "12345" + "</s>\n</map>\n";
        write_text(root.app_settings(), doc);
        std::string file_size = as_text(parse_xml(root.app_settings().c_str(), "file_size"));
        korvane::setting_query q[2];
        q[0].key = "file_size";
        q[1].key = "dir_size";
        korvane::lookup_settings(root.app_settings().c_str(), q, 2);
        EXPECT_EQ(q[0].value, file_size) << at;
        EXPECT_STREQ(q[1].value, "12345") << at;
    }
}

TEST(SettingsTwoKeyLookupTest, ReloadPrintsAMalformedFileOncePerKeyAndAMissingOneNotAtAll) {
    TestRoot root;
    write_text(root.app_settings(), std::string(PROLOG) + "<map>\n<string name=\"file_size\">5</string>\n");
    std::string printed;
    {
        CaptureFd out(1);
        korvane::reload_limits();
        printed = out.text();
    }
    EXPECT_EQ(printed, "no element found at line 4\nno element found at line 4\n");
    // file_size was readable before the error, yet 5 must not be taken from a file that fails to
    // parse.
    EXPECT_EQ(korvane::max_file_size(), korvane::DEFAULT_MAX_FILE_SIZE);

    unlink(root.app_settings().c_str());
    {
        CaptureFd out(1);
        korvane::reload_limits();
        printed = out.text();
    }
    EXPECT_EQ(printed, "");
}

TEST(SettingsTwoKeyLookupTest, OneRecordOpensTheSettingsFileOnce) {
    TestRoot root;
    write_text(root.app_settings(),
               shared_prefs({{"file_size", "5"}, {"dir_size", "100"}}));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the file is written, so the setup's own open isn't counted.
    ASSERT_GE(inotify_add_watch(watch, root.app_settings().c_str(), IN_OPEN), 0);

    // Events are read after each record: the kernel merges an unread one
    // with an identical one that follows.
    auto opens_since_last = [&] {
        int opens = 0;
        alignas(struct inotify_event) char events[4096];
        // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop
        // instead of waiting.
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
            for (ssize_t pos = 0; pos < n;) {
                auto* e = reinterpret_cast<struct inotify_event*>(events + pos);
                if (e->mask & IN_OPEN) ++opens;
                // Events vary in size: each header is followed by `len` bytes of name.
                pos += static_cast<ssize_t>(sizeof *e + e->len);
            }
        }
        return opens;
    };
    for (int i = 0; i < 3; ++i) {
        // 8 is the length of "charging".
        ASSERT_EQ(write_data("power", "power_battery", "charging", 0), 8);
        // Both limits must come from one open; a separate lookup for each key would give 2.
        EXPECT_EQ(opens_since_last(), 1) << "record " << i;
    }
    close(watch);
    // Nothing here calls reload_limits, so the records themselves must have loaded the limits. The
    // settings count in MiB: 5 becomes 5242880 bytes.
    EXPECT_EQ(korvane::max_file_size(), 5u << 20);
    EXPECT_EQ(korvane::max_root_size(), 100u << 20);
}

}  // namespace
