// parse_xml and needed_collection against real shared-preferences files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

const char k_prolog[] = "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n";

// A shared-preferences file as the settings app writes it.
std::string app_file() {
    return std::string(k_prolog) +
           "<map>\n"
           "    <string name=\"file_size\">5</string>\n"
           "    <string name=\"10001\">1</string>\n"
           "    <string name=\"10002\">0</string>\n"
           "    <string name=\"10003\"> 12abc</string>\n"
           "    <string name=\"10004\">abc</string>\n"
           "    <string name=\"10005\"></string>\n"
           "    <string name=\"10006\">4294967296</string>\n"
           "    <string name=\"10007\">-2</string>\n"
           "    <int name=\"10008\" value=\"7\" />\n"
           "    <string name=\"multi\">12\n34</string>\n"
           "    <string name=\"entity\">1&amp;2</string>\n"
           "    <string name=\"escaped_key&amp;\">9</string>\n"
           "    <string name=\"twice\">first</string>\n"
           "    <string name=\"twice\">second</string>\n"
           "</map>\n";
}

class SettingsLookupTest : public ::testing::Test {
  protected:
    void SetUp() override { write_text(root.app_settings(), app_file()); }
    const char* lookup(const char* key) { return parse_xml(root.app_settings().c_str(), key); }
    TestRoot root;
};

}  // namespace

TEST_F(SettingsLookupTest, ValuesAndCollectionSwitches) {
    struct Case {
        const char* key;
        const char* value;
        int collection;
    } cases[] = {
        {"10001", "1", 1},
        {"10002", "0", 0},
        {"10003", " 12abc", 1},
        {"10004", "abc", 0},
        // An empty element takes the next text of the document, the line
        // break after it.
        {"10005", "\n", 0},
        {"10006", "4294967296", 1},
        {"10007", "-2", 1},
        {"10008", "\n", 0},
        {"multi", "12", 1},
        {"entity", "1", 1},
        {"escaped_key&", "9", 1},
        {"twice", "second", 0},
        {"missing", "", 0},
    };
    for (const auto& c : cases) {
        const char* value = lookup(c.key);
        ASSERT_NE(value, nullptr) << c.key;
        EXPECT_EQ(std::string(value), c.value) << c.key;
        EXPECT_EQ(needed_collection(c.key), c.collection) << c.key;
    }
}

TEST_F(SettingsLookupTest, KeyLengthBoundary) {
    std::string key255(255, 'k');
    std::string key256(256, 'k');
    write_text(root.app_settings(), shared_prefs({{key255, "3"}}));

    std::string printed, value;
    const char* refused;
    int collection;
    {
        CaptureFd out(1);
        const char* got = lookup(key255.c_str());
        value = got ? got : "(null)";
        refused = lookup(key256.c_str());
        collection = needed_collection(key256.c_str());
        printed = out.text();
    }
    EXPECT_EQ(value, "3");
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(collection, -1);
    std::string message = "the param key: " + key256 + " is long than 255\n";
    EXPECT_EQ(printed, message + message);
}

TEST_F(SettingsLookupTest, SystemWideFileWinsWhenReadable) {
    write_text(root.system_settings(), shared_prefs({{"10001", "0"}}));
    EXPECT_STREQ(parse_xml("/nonexistent/other.xml", "10001"), "0");
    EXPECT_EQ(needed_collection("10001"), 0);
    unlink(root.system_settings().c_str());
    EXPECT_EQ(needed_collection("10001"), 1);
}

TEST_F(SettingsLookupTest, UnopenableFileGivesNull) {
    EXPECT_EQ(parse_xml(root.path("/missing.xml").c_str(), "10001"), nullptr);
    std::string fifo = root.path("/fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(parse_xml(fifo.c_str(), "10001"), nullptr) << "a FIFO is not read, and never blocks";
    std::string dir = root.path("/dir.xml");
    make_dirs(dir);
    EXPECT_EQ(parse_xml(dir.c_str(), "10001"), nullptr);
}

TEST_F(SettingsLookupTest, NullArgumentsGiveNull) {
    EXPECT_EQ(parse_xml(nullptr, "10001"), nullptr);
    EXPECT_EQ(parse_xml(root.app_settings().c_str(), nullptr), nullptr);
    EXPECT_EQ(needed_collection(nullptr), -1);
}

TEST_F(SettingsLookupTest, MalformedXmlPrintsErrorAndNextLookupWorks) {
    std::string broken = root.path("/broken.xml");
    write_text(broken, std::string(k_prolog) + "<map>\n    <string name=\"a\">1</string>\n");
    std::string printed;
    const char* value;
    {
        CaptureFd out(1);
        value = parse_xml(broken.c_str(), "a");
        printed = out.text();
    }
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(printed, "no element found at line 4\n");  // the end of input is on line 4
    EXPECT_STREQ(lookup("10001"), "1");
}

TEST_F(SettingsLookupTest, ValueIsCappedAt256Bytes) {
    std::string text(300, 'v');
    write_text(root.app_settings(), shared_prefs({{"long", text}}));
    EXPECT_EQ(std::string(lookup("long")), text.substr(0, 256));
}

TEST_F(SettingsLookupTest, ValueSplitByTheReadBufferIsCapturedWhole) {
    // Place the value so that each of its possible split points falls on
    // the 8192-byte boundary of the reader, including inside a two-byte
    // UTF-8 character.
    const std::string value = "12345\xC3\xA9xyz";
    for (size_t split = 1; split < value.size(); ++split) {
        std::string head = std::string(k_prolog) + "<map>\n<string name=\"k\">";
        std::string filler = "<!--" + std::string(8192 - head.size() - split - 8, ' ') + "-->\n";
        std::string doc = std::string(k_prolog) + "<map>\n" + filler + "<string name=\"k\">";
        ASSERT_EQ(doc.size() + split, 8192u);
        doc += value + "</string>\n</map>\n";
        write_text(root.app_settings(), doc);
        const char* got = lookup("k");
        ASSERT_NE(got, nullptr) << "split " << split;
        EXPECT_EQ(std::string(got), value) << "split " << split;
    }
}

TEST_F(SettingsLookupTest, ResultBelongsToTheCallingThread) {
    const char* mine = lookup("10001");
    std::thread([&] { EXPECT_STREQ(lookup("twice"), "second"); }).join();
    EXPECT_STREQ(mine, "1") << "another thread's lookup leaves this thread's text alone";
}

TEST_F(SettingsLookupTest, ConcurrentLookupsOfDifferentKeys) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 64; ++i) entries.push_back({"key" + std::to_string(i), std::to_string(i * 7)});
    write_text(root.app_settings(), shared_prefs(entries));

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const auto& [key, value] = entries[static_cast<size_t>((t * 31 + i) % 64)];
                const char* got = lookup(key.c_str());
                if (!got || value != got) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
