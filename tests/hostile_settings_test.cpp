// Settings files made to hurt the lookup: malformed, cut short, huge,
// exponentially expanding, deeply nested, pointing at external entities,
// or not a file at all. Each lookup runs in a child with a hang guard and
// a memory count, so a hang or a blow-up fails the case instead of the
// test run.
#include <arpa/inet.h>
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "korvane_utils.h"
#include "support/capture_fd.h"
#include "support/child_run.h"
#include "support/fd_count.h"
#include "support/test_root.h"

using namespace korvane_test;

namespace {

constexpr char NULL_RESULT[] = "(null)";
constexpr char ANY_RESULT[] = "(any)";
// Far above what a lookup needs (a few hundred kilobytes, plus what the
// sanitizers add), far below what an unbounded expansion would take.
constexpr long MEMORY_BOUND_KB = 256 * 1024;

const char PROLOG[] = "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n";

long max_rss_kb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class HostileSettingsTest : public FdLeakCheckedTest {
  protected:
    // Looks up "k" in a child, the lookup's messages kept off the test's
    // output; `expected` is a value, NULL_RESULT or ANY_RESULT.
    void expect_lookup(const std::string& label, const std::string& path, const std::string& expected,
                       long memory_bound_kb = MEMORY_BOUND_KB) {
        SCOPED_TRACE(label);
        KORVANE_EXPECT_CHILD(run_guarded(
            [&]() -> std::string {
                std::string got;
                long before = max_rss_kb();
                {
                    CaptureFd out(1);
                    const char* v = parse_xml(path.c_str(), "k");
                    got = v ? v : NULL_RESULT;
                }
                long grown = max_rss_kb() - before;
                problems p;
                p.check(expected == ANY_RESULT || got == expected,
                        "got \"" + got.substr(0, 80) + "\", expected \"" + expected + "\"");
                p.check(grown < memory_bound_kb, "memory grew by " + std::to_string(grown) + " kB");
                return p.text();
            },
            120));
    }

    std::string file_with(const std::string& name, const std::string& bytes) {
        std::string path = root.path("/" + name);
        write_text(path, bytes);
        return path;
    }

    TestRoot root;
};

TEST_F(HostileSettingsTest, MalformedAndCutShortDocumentsGiveNull) {
    struct Case {
        const char* label;
        std::string doc;
    };
    const Case cases[] = {
        {"mismatched end tag", "<map><string name=\"k\">1</strin></map>"},
        {"two roots", "<map/><map><string name=\"k\">1</string></map>"},
        {"bad attribute", "<map><string name=k>1</string></map>"},
        {"undefined entity", "<map><string name=\"k\">&nope;</string></map>"},
        {"binary garbage", std::string("\x00\xff\xfe<\x01>", 6)},
        {"invalid UTF-8", "<map><string name=\"k\">\xc3\x28</string></map>"},
        {"empty file", ""},
    };
    for (const Case& c : cases) expect_lookup(c.label, file_with("bad.xml", c.doc), NULL_RESULT);

    // Cut after every byte: null until the document is whole.
    const std::string whole = std::string(PROLOG) + "<map>\n<string name=\"k\">42</string>\n</map>";
    std::string path = root.path("/cut.xml");
    for (size_t n = 0; n < whole.size(); ++n) {
        write_text(path, whole.substr(0, n));
        CaptureFd out(1);
        EXPECT_EQ(parse_xml(path.c_str(), "k"), nullptr) << "cut at " << n;
    }
    write_text(path, whole);
    EXPECT_STREQ(parse_xml(path.c_str(), "k"), "42");
}

TEST_F(HostileSettingsTest, TenMegabyteDocumentsAreReadInBoundedMemory) {
    const size_t TEN_MB = 10u << 20;
    std::string entries = std::string(PROLOG) + "<map>\n";
    for (int i = 0; entries.size() < TEN_MB; ++i) {
        entries += "<string name=\"pad" + std::to_string(i) + "\">" + std::to_string(i) + "</string>\n";
    }
    expect_lookup("10 MB of entries, key last", file_with("many.xml", entries + "<string name=\"k\">last</string>\n</map>\n"),
                  "last");
    expect_lookup("10 MB text", file_with("text.xml", "<map><string name=\"k\">" + std::string(TEN_MB, 't') + "</string></map>"),
                  std::string(256, 't'));
    // One token of 10 MB would need a parser buffer of 10 MB: the document
    // is taken as malformed instead.
    expect_lookup("10 MB attribute",
                  file_with("attr.xml", "<map><string name=\"k\">v</string><x a=\"" + std::string(TEN_MB, 'a') + "\"/></map>"),
                  NULL_RESULT);
    expect_lookup("10 MB unclosed", file_with("open.xml", "<map>" + std::string(TEN_MB, '<')), NULL_RESULT);
}

TEST_F(HostileSettingsTest, EntityExpansionAndDeepNestingStayBounded) {
    std::string lol = "<!DOCTYPE map [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        lol += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) lol += "&l" + std::to_string(i - 1) + ";";
        lol += "\">\n";
    }
    lol += "]>\n<map><string name=\"k\">&l9;</string></map>\n";
    // Expat 2.4 and later refuse the expansion (the document then counts as
    // malformed); an older one expands it in pieces. Either way the lookup
    // ends, in bounded memory.
    bool protected_parser = XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4);
    expect_lookup("billion laughs", file_with("lol.xml", lol), protected_parser ? NULL_RESULT : ANY_RESULT);

    const int DEPTH = 200000;
    std::string deep;
    for (int i = 0; i < DEPTH; ++i) deep += "<a>";
    deep += "<string name=\"k\">deep</string>";
    for (int i = 0; i < DEPTH; ++i) deep += "</a>";
    // Deeper than any settings file is malformed: the parse stops there.
    expect_lookup("nested 200000 deep", file_with("deep.xml", deep), NULL_RESULT);
    expect_lookup("nested, never closed", file_with("deeper.xml", deep.substr(0, DEPTH * 3)), NULL_RESULT);
}

// The real file is two levels deep; a document nested deeper than 16
// elements is malformed, and whatever a file holds, one lookup's memory
// stays within a few megabytes.
TEST_F(HostileSettingsTest, NestingDepthIsBoundedAndMemoryWithIt) {
    auto nested = [](int depth) {
        std::string doc;
        for (int i = 1; i < depth; ++i) doc += "<a>";
        doc += "<string name=\"k\">deep</string>";
        for (int i = 1; i < depth; ++i) doc += "</a>";
        return doc;
    };
    const long FEW_MB_KB = 8 * 1024;
    expect_lookup("16 deep", file_with("d16.xml", nested(16)), "deep", FEW_MB_KB);
    expect_lookup("17 deep", file_with("d17.xml", nested(17)), NULL_RESULT, FEW_MB_KB);
    std::string ten_mb;
    while (ten_mb.size() < (10u << 20)) ten_mb += "<a>";
    expect_lookup("10 MB of nested elements", file_with("d10mb.xml", ten_mb), NULL_RESULT, FEW_MB_KB);
    std::string long_tag = "<map><string name=\"k\">v</string><" + std::string(10u << 20, 'x') + "/></map>";
    expect_lookup("a tag name of 10 MB", file_with("tag.xml", long_tag), NULL_RESULT, FEW_MB_KB);

    std::string printed;
    {
        CaptureFd out(1);
        EXPECT_EQ(parse_xml(root.path("/d17.xml").c_str(), "k"), nullptr);
        printed = out.text();
    }
    EXPECT_EQ(printed, "parsing aborted at line 1\n");
}

// External entities and DTDs name files (marker files watched with
// inotify) and a local TCP port (a listener that must see no connection):
// the lookup never opens or fetches any of them.
TEST_F(HostileSettingsTest, ExternalEntitiesAreNeverFetched) {
    const std::string markers = root.path("/markers");
    make_dirs(markers);
    for (const char* m : {"general", "parameter", "dtd"}) write_text(markers + "/" + m, "<!ENTITY x \"x\">");

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.dtd";

    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, markers.c_str(), IN_OPEN | IN_ACCESS), 0);

    const std::string doc = std::string("<?xml version='1.0' standalone='no'?>\n") +
                            "<!DOCTYPE map SYSTEM \"file://" + markers + "/dtd\" [\n"
                            "<!ENTITY general SYSTEM \"file://" + markers + "/general\">\n"
                            "<!ENTITY web SYSTEM \"" + url + "\">\n"
                            "<!ENTITY % parameter SYSTEM \"" + markers + "/parameter\">\n"
                            "%parameter;\n"
                            "]>\n<map><string name=\"k\">&general;&web;</string>\n<string name=\"j\">1</string></map>\n";
    // The references are skipped; what the key then reads is the next text.
    expect_lookup("external entities", file_with("ext.xml", doc), ANY_RESULT);

    char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "a marker file was opened";
    struct pollfd pending = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "the lookup connected to " << url;
    close(watch);
    close(listener);
}

TEST_F(HostileSettingsTest, SomethingOtherThanAFileInItsPlaceNeverBlocks) {
    const std::string app = root.app_settings();
    const std::string fifo = root.path("/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string real = file_with("real.xml", shared_prefs({{"k", "real"}}));
    make_dirs(root.path("/dir.xml"));

    struct Case {
        const char* label;
        std::function<void()> plant;
        const char* expected;
    };
    const Case cases[] = {
        {"FIFO", [&] { mkfifo(app.c_str(), 0666); }, NULL_RESULT},
        {"link to a FIFO", [&] { symlink(fifo.c_str(), app.c_str()); }, NULL_RESULT},
        {"link to /dev/zero", [&] { symlink("/dev/zero", app.c_str()); }, NULL_RESULT},
        {"link to /dev/urandom", [&] { symlink("/dev/urandom", app.c_str()); }, NULL_RESULT},
        {"link to a directory", [&] { symlink(root.path("/dir.xml").c_str(), app.c_str()); }, NULL_RESULT},
        {"link to itself", [&] { symlink(app.c_str(), app.c_str()); }, NULL_RESULT},
        // Links are followed, as for any path the caller names.
        {"link to a settings file", [&] { symlink(real.c_str(), app.c_str()); }, "real"},
    };
    for (const Case& c : cases) {
        remove_tree(root.path("/data/data"));
        make_dirs(app.substr(0, app.rfind('/')));
        c.plant();
        expect_lookup(c.label, app, c.expected);
    }

    // A FIFO with a writer holding it open, in the place of the system-wide
    // file, which is chosen whenever it is readable.
    const std::string system = root.system_settings();
    make_dirs(system.substr(0, system.rfind('/')));
    ASSERT_EQ(mkfifo(system.c_str(), 0666), 0);
    int reader = open(system.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int writer = open(system.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    expect_lookup("system-wide FIFO with a writer", real, NULL_RESULT);
    close(writer);
    close(reader);
}

}  // namespace
