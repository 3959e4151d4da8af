// parse_xml and needed_collection against real shared-preferences files.
#include <expat.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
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
    // Printed by the first call; the same message again within a minute is
    // not.
    EXPECT_EQ(printed, "the param key: " + key256 + " is long than 255\n");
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

namespace {

// The value the lookup's capture rule gives for `key` when expat is handed
// the whole document at once: the first piece of character data after the
// last element carrying the key.
struct one_piece_capture {
    std::string key;
    std::string value;
    bool capturing = false;
};

std::string capture_in_one_piece(const std::string& doc, const std::string& key) {
    one_piece_capture c{key, "", false};
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &c);
    XML_SetElementHandler(
        parser,
        [](void* user, const XML_Char*, const XML_Char** attrs) {
            auto& c = *static_cast<one_piece_capture*>(user);
            for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2) {
                if (c.key == attrs[i + 1]) c.capturing = true;
            }
        },
        nullptr);
    XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* s, int len) {
        auto& c = *static_cast<one_piece_capture*>(user);
        if (!c.capturing) return;
        c.value.assign(s, static_cast<size_t>(len < 256 ? len : 256));
        c.capturing = false;
    });
    bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? c.value : "(malformed)";
}

}  // namespace

TEST_F(SettingsLookupTest, ValueAtTheReadBoundaryIsWhatAOnePieceParseGives) {
    // Element contents (and what follows them) whose bytes are slid across
    // the 8192-byte boundary one offset at a time.
    const char* contents[] = {
        "12345\xC3\xA9xyz</string>",        // a two-byte character
        "\xE2\x82\xAC\xF0\x9F\x98\x80</string>",  // three- and four-byte characters
        "</string>\n    <string name=\"x\">1</string>",  // empty: the line break, alone
        "12\n34</string>",
        "12\r\n34</string>",
        "12\r34</string>",
        "1&amp;2</string>",
        "1&#x41;2</string>",
        "ab]cd</string>",
        "<![CDATA[ab<cd]]></string>",
        "   </string>",
    };
    std::vector<std::string> tails(std::begin(contents), std::end(contents));
    tails.push_back(std::string(300, 'v') + "</string>");  // capped at 256 bytes

    const std::string open = "<string name=\"k\">";
    for (const std::string& tail : tails) {
        for (size_t at = 8192 - 14; at <= 8192 + 2; ++at) {
            // `at` is where the element's content starts.
            std::string head = std::string(k_prolog) + "<map>\n";
            size_t filler = at - head.size() - open.size() - 8;
            std::string doc = head + "<!--" + std::string(filler, ' ') + "-->\n" + open;
            ASSERT_EQ(doc.size(), at);
            doc += tail + "\n</map>\n";
            write_text(root.app_settings(), doc);
            const char* got = lookup("k");
            std::string expected = capture_in_one_piece(doc, "k");
            ASSERT_NE(got, nullptr) << tail << " at " << at;
            EXPECT_EQ(std::string(got), expected) << tail << " at " << at;
        }
    }
}

TEST_F(SettingsLookupTest, ResultOfAnExitedThreadStaysReadable) {
    // Read by another thread after the one that looked it up has gone
    // (AddressSanitizer reports a read of freed memory otherwise). A later
    // thread may reuse the buffer; until it looks something up the text
    // stays.
    const char* handed_over = nullptr;
    std::thread([&] { handed_over = lookup("twice"); }).join();
    ASSERT_NE(handed_over, nullptr);
    std::string seen;
    std::thread([&] { seen = handed_over; }).join();
    EXPECT_EQ(seen, "second");

    // Buffers go back for reuse: many short-lived threads keep working.
    for (int i = 0; i < 50; ++i) {
        std::thread([&] { EXPECT_STREQ(lookup("10001"), "1"); }).join();
    }
}

// A thread that exits runs its thread_local destructors first, then the
// destructors of its pthread keys, which may call in. Such a late lookup
// must not write into the buffer its thread had, which may by then be
// another thread's result.
struct exit_lookup {
    std::string settings;
    std::atomic<int> stage{0};  // 1: in the key's destructor; 2: go on; 3: done
    std::string got;
};

void look_up_at_thread_exit(void* arg) {
    auto* e = static_cast<exit_lookup*>(arg);
    e->stage.store(1);
    while (e->stage.load() != 2) usleep(100);
    const char* v = parse_xml(e->settings.c_str(), "greeting");
    e->got = v ? v : "(null)";
    e->stage.store(3);
}

TEST(SettingsLookupThreadExit, LookupInAKeyDestructorLeavesOtherThreadsResults) {
    TestRoot root;
    write_text(root.app_settings(), shared_prefs({{"name", "zed"}, {"greeting", "hello"}}));
    exit_lookup e;
    e.settings = root.app_settings();
    pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key, look_up_at_thread_exit), 0);
    std::thread exiting([&] {
        parse_xml(e.settings.c_str(), "name");
        pthread_setspecific(key, &e);
    });
    while (e.stage.load() != 1) usleep(100);
    // The exiting thread's buffer is free now; another thread's lookup may
    // take it, and its result must stay while it makes no call.
    std::atomic<bool> checked{false};
    std::string before, after;
    std::atomic<bool> looked_up{false};
    std::thread other([&] {
        const char* mine = parse_xml(e.settings.c_str(), "name");
        before = mine ? mine : "(null)";
        looked_up.store(true);
        while (!checked.load()) usleep(100);
        after = mine ? mine : "(null)";
    });
    while (!looked_up.load()) usleep(100);
    e.stage.store(2);
    while (e.stage.load() != 3) usleep(100);
    checked.store(true);
    other.join();
    exiting.join();
    pthread_key_delete(key);
    EXPECT_EQ(before, "zed");
    EXPECT_EQ(after, "zed");
    EXPECT_EQ(e.got, "hello");
}

TEST_F(SettingsLookupTest, SystemWideFileIsChosenByWhatTheProcessCanOpen) {
    // With the effective user unable to open the system-wide file (the
    // real user could), the caller's file is used.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run with another effective user";
    write_text(root.system_settings(), shared_prefs({{"10001", "system"}}));
    ASSERT_EQ(chmod(root.system_settings().c_str(), 0600), 0);
    ASSERT_EQ(chmod(root.app_settings().c_str(), 0644), 0);
    // Let the unprivileged user reach the caller's file.
    for (std::string dir = root.app_settings(); dir.size() > 1;) {
        dir = dir.substr(0, dir.rfind('/'));
        if (dir.size() < root.prefix().size()) break;
        chmod(dir.c_str(), 0755);
    }
    KORVANE_EXPECT_CHILD(run_guarded([&]() -> std::string {
        if (seteuid(NOBODY) != 0) return "could not set the effective user";
        const char* got = lookup("10001");
        std::string value = got ? got : "(null)";
        return value == "1" ? "" : "got " + value + ", expected the caller's file's 1";
    }));
    // Readable again: the system-wide file wins.
    EXPECT_STREQ(lookup("10001"), "system");
}
