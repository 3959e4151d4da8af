// plog show as a journalctl user drives it: -n and -r, time values, --grep,
// the output forms, the pager and highlighting on a terminal, and the
// help of every command. Every store here is written by the library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "support/plog_follower.h"
#include "support/plog_runner.h"
#include "support/test_root.h"

using namespace korvane_test;
using nlohmann::json;

namespace {

// Checks what a user of the command line meets: selection, refusals, output forms, help, terminal
// behaviour and the libraries that get loaded. Each test starts from a store with five known texts
// and runs the program either with its output captured or on a terminal made by script(1), because
// paging and colour depend on that difference. Cases stand in tables of arguments and expected
// results, so a new one is mostly a new row. Rows that need an optional part of the build are held
// inside its condition.
class PlogShowFormsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Written in this order, one per call: show's order is this order
        // (one file per module, records within one second merge by module).
        for (const char* text : TEXTS) ASSERT_GT(write_data("power", "power_battery", text, 1), 0);
    }

    std::vector<std::string> texts_of(const std::string& arguments, int expected_status = 0) {
        // The cat form prints the text alone. No text in this store has a line break, so one line
        // is one record and the lines can be compared directly.
        PlogOutcome run = run_plog(root, "show --no-pager -o cat " + arguments);
        EXPECT_EQ(run.status, expected_status) << arguments << ": " << run.err;
        return lines_of(run.out);
    }

    // Runs `command` (shell words) on a terminal of its own (script(1)).
    PlogOutcome on_terminal(const std::string& arguments, const std::string& environment = "") {
        // env sets the variables for the program inside the terminal; script itself runs without
        // them.
        std::string inner = (environment.empty() ? "" : "env " + environment + " ") +
                            plog_command_line(root, arguments);
        std::string quoted;
        // Within single quotes only the quote itself is special to the shell, so each one closes
        // the string, adds an escaped quote and opens it again: it's becomes it'\''s.
        for (char c : inner) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        std::string transcript = root.path("/transcript");
        PlogOutcome outcome{-1, "", ""};
        // -e hands back the command's own status, without which a failing program would look like
        // a success, and -q leaves out script's start and end messages.
        int status = system(("script -qec '" + quoted + "' '" + transcript + "' >/dev/null 2>&1 </dev/null").c_str());
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Standard output and standard error meet on the terminal, so out holds both and err stays
        // empty. The terminal may also end lines with CR LF, so callers search for pieces within a
        // line.
        outcome.out = read_text(transcript);
        return outcome;
    }

    // True only where script runs and knows --version; the terminal tests skip themselves
    // otherwise.
    static bool has_script() { return system("script --version >/dev/null 2>&1") == 0; }

    // Three texts spell battery differently, which tells a search that minds case from one that
    // does not.
    static constexpr const char* TEXTS[] = {"boot done", "Battery low", "battery 12%", "wifi up",
                                            "BATTERY critical"};
    TestRoot root;
};

TEST_F(PlogShowFormsTest, SelectsTheLastAndTheNewest) {
    struct row {
        const char* arguments;
        std::vector<std::string> texts;
    };
    // -n takes the last records but keeps them in time order; with -r the newest comes first. A
    // pattern in small letters ignores case and one with a capital does not, unless
    // --case-sensitive decides: "battery" finds three texts, "Battery" one. Several --grep options
    // widen the answer, since a record needs to match just one of them. The rows with relative
    // times count on the records being less than an hour old.
    const row rows[] = {
        {"", {"boot done", "Battery low", "battery 12%", "wifi up", "BATTERY critical"}},
        {"-n 2", {"wifi up", "BATTERY critical"}},
        {"--lines=2", {"wifi up", "BATTERY critical"}},
        {"-n2", {"wifi up", "BATTERY critical"}},
        {"-n 0", {}},
        {"-n 99", {"boot done", "Battery low", "battery 12%", "wifi up", "BATTERY critical"}},
        {"-r", {"BATTERY critical", "wifi up", "battery 12%", "Battery low", "boot done"}},
        {"-r -n 2", {"BATTERY critical", "wifi up"}},
        {"--reverse --lines 1", {"BATTERY critical"}},
#ifdef PLOG_HAS_REGEX
        // -n counts after every filter.
        {"--grep battery -n 2", {"battery 12%", "BATTERY critical"}},
        {"--grep battery", {"Battery low", "battery 12%", "BATTERY critical"}},
        {"--grep Battery", {"Battery low"}},
        {"--grep battery --case-sensitive", {"battery 12%"}},
        {"--grep Battery --case-sensitive=no", {"Battery low", "battery 12%", "BATTERY critical"}},
        {"--grep '^b.*[0-9]+%$'", {"battery 12%"}},
        {"--grep wifi --grep boot", {"boot done", "wifi up"}},
        {"-g wifi -r", {"wifi up"}},
#endif
        {"--since today", {"boot done", "Battery low", "battery 12%", "wifi up", "BATTERY critical"}},
        {"--since=-1h -n 1", {"BATTERY critical"}},
        {"-S '1 hour ago' -U now -n 1", {"BATTERY critical"}},
        {"--since tomorrow", {}},
        {"--until yesterday", {}},
        {"--since @0 --until '2000-01-01T00:00:00Z'", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        // Vectors compare position by position, so a wrong order fails as well as a wrong
        // selection.
        EXPECT_EQ(texts_of(r.arguments), r.texts);
    }
}

TEST_F(PlogShowFormsTest, RefusesBadValuesWithAMessage) {
    struct row {
        const char* arguments;
        const char* message;
    };
    const row rows[] = {
        {"--since 2026-02-31", "no such date"},
        {"--until '2026-04-31 10:00'", "no such date"},
        {"--since 25:00", "no such time of day"},
        {"--since soon", "a time is"},
        {"--since today --until yesterday", "is after --until"},
        {"-n -3", "-n takes a count"},
        {"-n many", "-n takes a count"},
        {"-o fancy", "-o takes short, short-iso, short-precise, cat, json or json-pretty"},
        {"--case-sensitive=maybe", "--case-sensitive is yes or no"},
#ifdef PLOG_HAS_REGEX
        {"--grep '(unclosed'", "is no regular expression"},
#endif
        {"--after-cursor x --cursor-file y", "exclude each other"},
        {"--reverse=yes", "takes no value"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome run = run_plog(root, std::string("show ") + r.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
}

TEST_F(PlogShowFormsTest, WritesEveryOutputForm) {
    PlogOutcome json_run = run_plog(root, "show --json");
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    std::vector<json> objects;
    // The JSON run is the measure for the other forms, which are compared with these objects. A
    // line that does not parse throws, and gtest reports that as a failure.
    for (const std::string& line : lines_of(json_run.out)) objects.push_back(json::parse(line));
    ASSERT_EQ(objects.size(), 5u);
    struct row {
        const char* arguments;
        // Checks the output against the JSON records.
        void (*check)(const std::string& out, const std::vector<json>& records);
    };
    // The checks are lambdas without captures, because only those convert to the plain function
    // pointer in row.
    const row rows[] = {
        {"-o short",
         [](const std::string& out, const std::vector<json>& records) {
             std::vector<std::string> lines = lines_of(out);
             ASSERT_EQ(lines.size(), records.size());
             for (size_t i = 0; i < lines.size(); ++i) {
                 // One space separates time, module and file, and two stand before the text, which
                 // shows where the text begins.
                 std::string expected = records[i]["time"].get<std::string>() + " power " +
                                        records[i]["file"].get<std::string>() + "  " +
                                        records[i]["text"].get<std::string>();
                 EXPECT_EQ(lines[i], expected);
             }
         }},
        {"", [](const std::string& out, const std::vector<json>& records) {
             EXPECT_EQ(lines_of(out).size(), records.size());
             EXPECT_NE(out.find(" power power_battery_"), std::string::npos) << out;
         }},
        {"-o cat",
         [](const std::string& out, const std::vector<json>& records) {
             std::string expected;
             for (const json& r : records) expected += r["text"].get<std::string>() + "\n";
             // The whole output is compared, so a title or an empty line added to this form would
             // fail.
             EXPECT_EQ(out, expected);
         }},
        {"-o json",
         [](const std::string& out, const std::vector<json>& records) {
             std::vector<std::string> lines = lines_of(out);
             ASSERT_EQ(lines.size(), records.size());
             // Both sides are parsed, so spacing and the order of keys play no part here.
             for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(json::parse(lines[i]), records[i]);
         }},
        {"--output=json-pretty",
         [](const std::string& out, const std::vector<json>& records) {
             // Objects one after another, each over several lines.
             std::vector<json> parsed;
             size_t at = 0;
             while (at < out.size()) {
                 // An unindented closing brace on its own line ends an object; braces further in
                 // are indented and do not match. The piece parsed is end + 2 - at bytes long,
                 // which takes in the brace, and at then moves 3 past end, behind the last
                 // newline.
                 size_t end = out.find("\n}\n", at);
                 ASSERT_NE(end, std::string::npos) << out.substr(at);
                 parsed.push_back(json::parse(out.substr(at, end + 2 - at)));
                 at = end + 3;
             }
             EXPECT_EQ(parsed, records);
             // Parsing loses the order of the keys, so it is checked on the raw text. rfind with
             // position 0 can match only at the start, which makes it a test for a prefix.
             EXPECT_EQ(out.rfind("{\n  \"module\": \"power\",\n  \"file\": ", 0), 0u) << out;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome run = run_plog(root, std::string("show --no-pager ") + r.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // An ASSERT inside check leaves only check, so the loop still goes on to the next form.
        r.check(run.out, objects);
    }
    // Every JSON record names its place.
    for (const json& r : objects) {
        // A cursor begins with the module, the file and the offset of its record, as in
        // plog1;m=power;f=NAME;o=0; with the file's name for NAME. What follows the last of these
        // semicolons is left open.
        EXPECT_EQ(r["cursor"].get<std::string>().rfind("plog1;m=power;f=" + r["file"].get<std::string>() +
                                                           ";o=" + std::to_string(r["offset"].get<size_t>()) + ";",
                                                       0),
                  0u)
            << r;
    }
}

TEST_F(PlogShowFormsTest, EveryCommandHasItsHelp) {
    for (const char* command : {"show", "follow", "export", "status", "verify", "write", "cmd", "get",
                                "enabled", "kind"}) {
        SCOPED_TRACE(command);
        PlogOutcome help = run_plog(root, std::string(command) + " --help");
        // Help that was asked for is an answer and not an error: status 0, and the text on
        // standard output.
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out.rfind(std::string("usage: plog ") + command, 0), 0u) << help.out;
    }
    // Reading commands take --help anywhere; write takes a later one as TEXT.
    EXPECT_EQ(run_plog(root, "show --module power --help").out.rfind("usage: plog show", 0), 0u);
    EXPECT_NE(run_plog(root, "show --help").out.find("-n, --lines [N]"), std::string::npos);
    EXPECT_NE(run_plog(root, "follow --help").out.find("--until is\nrefused"), std::string::npos);

    PlogOutcome version = run_plog(root, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("plog ", 0), 0u) << version.out;
    // Each optional part is named whether or not it was built in; the condition below then picks
    // the word expected for bundles.
    for (const char* part : {"json ", "export ", "bundles ", "regex "}) {
        EXPECT_NE(version.out.find(part), std::string::npos) << version.out;
    }
#ifdef PLOG_HAS_BUNDLES
    EXPECT_NE(version.out.find("bundles yes"), std::string::npos) << version.out;
#else
    EXPECT_NE(version.out.find("bundles no"), std::string::npos) << version.out;
#endif
}

// The commands that need neither JSON's base64 nor archives load neither
// libcrypto nor libarchive (the dynamic loader says what it loads).
// What a reading command's --help lists is what it accepts, option by
// option; one it refuses says why or that it is not one of its options.
TEST_F(PlogShowFormsTest, HelpListsWhatEachCommandAccepts) {
    struct option_case {
        const char* spelling;
        const char* value;  // nullptr for none
    };
    const option_case options[] = {
        {"--root", "'/'"},       {"--module", "m"},       {"--file", "f"},
        {"--since", "today"},    {"--until", "now"},      {"--grep", "x"},
        {"--case-sensitive", nullptr}, {"--timezone", "UTC"}, {"--utc", nullptr},
        {"--device", "D"},       {"--lines", "5"},        {"--reverse", nullptr},
        {"--output", "json"},    {"--json", nullptr},     {"--follow", nullptr},
        {"--no-pager", nullptr}, {"--pager-end", nullptr}, {"--after-cursor", "x"},
        {"--cursor-file", "F"},  {"--quiet", nullptr},
    };
    for (const char* command : {"show", "follow", "export", "status"}) {
        PlogOutcome help = run_plog(root, std::string(command) + " --help");
        ASSERT_EQ(help.status, 0);
        for (const option_case& o : options) {
            SCOPED_TRACE(std::string(command) + " " + o.spelling);
            bool listed = help.out.find(std::string("  ") + o.spelling) != std::string::npos ||
                          help.out.find(std::string(", ") + o.spelling) != std::string::npos;
            // Options are read in order: one taken is followed by the next
            // argument's refusal.
            std::string line = std::string(command) + " " + o.spelling +
                               (o.value ? std::string(" ") + o.value : "") + " --bogus-argument";
            PlogOutcome run = run_plog(root, line);
            EXPECT_EQ(run.status, 2);
            bool accepted = run.err.find("unknown argument --bogus-argument") != std::string::npos;
            EXPECT_EQ(listed, accepted) << run.err;
            if (!accepted) {
                std::string help = std::string("\n(see plog ") + command + " --help)\n";
                EXPECT_EQ(run.err.rfind("plog: ", 0), 0u) << run.err;
                EXPECT_NE(run.err.find(help), std::string::npos) << run.err;
            }
        }
    }
    // Only the commands that read bundles offer them.
    for (const char* command : {"show", "status"}) {
        EXPECT_NE(run_plog(root, std::string(command) + " --help").out.find("--root DIR|BUNDLE"),
                  std::string::npos) << command;
    }
    for (const char* command : {"follow", "export"}) {
        std::string help = run_plog(root, std::string(command) + " --help").out;
        EXPECT_EQ(help.find("BUNDLE"), std::string::npos) << command;
        EXPECT_NE(help.find("--root DIR "), std::string::npos) << command;
    }
    // The refusals that say why.
    EXPECT_NE(run_plog(root, "follow --until now").err.find("--until has no place here"),
              std::string::npos);
    EXPECT_NE(run_plog(root, "export -n 3 -o -").err.find("export takes whole files"),
              std::string::npos);
    // plog --help lists every command.
    std::string usage = run_plog(root, "--help").out;
    for (const char* command : {"show", "follow", "export", "status", "verify", "write", "cmd", "get",
                                "enabled", "kind"}) {
        EXPECT_NE(usage.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
}

// A journalctl user's habits on a terminal: colour as the environment
// says, an empty answer said, a pager that cannot start losing nothing.
TEST_F(PlogShowFormsTest, TerminalHabits) {
    if (!has_script()) GTEST_SKIP() << "script(1) is not installed: no terminal to test on";
    struct row {
        const char* arguments;
        const char* environment;
        const char* expected;  // in the transcript
        bool escape;           // whether it holds colour
        int status = 0;
    };
    const row rows[] = {
#ifdef PLOG_HAS_REGEX
        {"show --no-pager --grep battery", "", "\x1b[1;31mbattery\x1b[0m 12%", true},
        {"show --no-pager --grep battery", "NO_COLOR=1", "battery 12%", false},
        {"show --no-pager --grep battery", "SYSTEMD_COLORS=0", "battery 12%", false},
        {"show --no-pager --grep battery", "TERM=dumb", "battery 12%", false},
        // --grep that matches nothing exits 1, as journalctl's.
        {"show --no-pager --grep nothing-matches", "", "-- No entries --", false, 1},
#endif
        {"show --no-pager -u nosuch", "", "-- No entries --", false},
        {"show -n 2", "PAGER=no-such-pager", "BATTERY critical", false},
        {"show -n 2", "PAGER=no-such-pager", "the pager no-such-pager cannot be run", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.environment) + " " + r.arguments);
        PlogOutcome run = on_terminal(r.arguments, r.environment);
        EXPECT_EQ(run.status, r.status) << run.out;
        EXPECT_NE(run.out.find(r.expected), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\x1b[1;31m") != std::string::npos, r.escape) << run.out;
    }
    // Not on a terminal, an empty answer is empty.
    EXPECT_EQ(run_plog(root, "show -u nosuch").out, "");
}

// Short forms and repeated options as journalctl takes them, and hints
// for a selection that names nothing in the store.
TEST_F(PlogShowFormsTest, HabitsOfTheCommandLine) {
    // Eight records here and one in net_modem give net 9. With the five of power the store holds
    // 14, more than the 10 that -n alone asks for.
    for (int i = 0; i < 8; ++i) {
        ASSERT_GT(write_data("net", "net_wifi", ("wifi " + std::to_string(i)).c_str(), 1), 0);
    }
    ASSERT_GT(write_data("net", "net_modem", "modem up", 1), 0);
    struct row {
        const char* arguments;
        size_t lines;
        const char* hint;  // on standard error, or ""
    };
    // In "-n -u net" the -u is left to be read as an option and the count falls back to 10, of
    // which net can fill 9. The two --file prefixes find 1 and 5 records, 6 together. A name the
    // store does not hold gives no records and a hint, but still status 0.
    const row rows[] = {
        {"-n", 10, ""},                          // -n alone: the last 10
        {"-n 3", 3, ""},
        {"-n -u net", 9, ""},                    // -n before another option
        {"-u power", 5, ""},
        {"-u power -u net", 14, ""},
        {"--file net_modem --file power_", 6, ""},  // several --file: any of them
        {"-u nosuch", 0, "hint: the store holds no module \"nosuch\""},
        {"--file nosuch", 0, "hint: no file of the modules read starts with \"nosuch\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome run = run_plog(root, std::string("show --no-pager -o cat ") + r.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_of(run.out).size(), r.lines) << run.out;
        if (*r.hint) {
            EXPECT_NE(run.err.find(r.hint), std::string::npos) << run.err;
        } else {
            // Where no hint is due, standard error must be empty, so a stray warning fails the
            // row.
            EXPECT_EQ(run.err, "");
        }
    }
    // A module directory given as the root.
    PlogOutcome module_root = run_plog(root, "show --root '" + root.module_dir("net") + "'");
    EXPECT_NE(module_root.err.find("looks like a module directory"), std::string::npos)
        << module_root.err;
}

// Names are escaped wherever plog prints them on a terminal's line, and
// status --json carries the exact bytes of one that is not UTF-8.
TEST_F(PlogShowFormsTest, NamesStayOnTheirLine) {
    // Printed raw, this module name would change the terminal's colour. The file name below adds a
    // line feed and the byte ff, so one store covers control characters, line breaks and bytes
    // outside UTF-8.
    std::string dir = root.module_dir("m\x1b[31m");
    make_dirs(dir);
    write_text(dir + "/two\nlines\xff.txt", "text\r\n");
    PlogOutcome status = run_plog(root, "status");
    EXPECT_EQ(status.out.find('\x1b'), std::string::npos) << status.out;
    // The name has to appear in its escaped form; leaving it out would satisfy the check above but
    // not this one.
    EXPECT_NE(status.out.find("m\\x1b[31m"), std::string::npos) << status.out;
    PlogOutcome shown = run_plog(root, "show -u 'm\x1b[31m'");
    // One record must stay one line although its file name holds a line feed.
    EXPECT_EQ(lines_of(shown.out).size(), 1u) << shown.out;
    EXPECT_NE(shown.out.find("two\\x0alines"), std::string::npos) << shown.out;
    PlogOutcome json_status = run_plog(root, "status --json");
    json parsed = json::parse(json_status.out);
    bool found = false;
    for (const json& m : parsed["modules"]) {
        if (m.contains("newest_file_base64")) {
            found = true;
            // The base64 of the 14 bytes of the file name. The byte ff is what calls for it, since
            // no JSON string can carry that byte.
            EXPECT_EQ(m["newest_file_base64"], "dHdvCmxpbmVz/y50eHQ=");
        }
    }
    // Had no module the field, the loop would have compared nothing, and the test would pass
    // without this.
    EXPECT_TRUE(found) << json_status.out;
}

TEST_F(PlogShowFormsTest, LoadsOptionalLibrariesOnlyWhenUsed) {
    struct row {
        const char* arguments;
        bool crypto;
        bool archive;
    };
    // export puts a SHA-256 of each file into the manifest and packs a gzip tar, so it is the row
    // that needs both libraries.
    const row rows[] = {
        {"--help", false, false},
        {"--version", false, false},
        {"status", false, false},
        {"show --no-pager", false, false},
        {"show --no-pager -o cat -n 1", false, false},
        {"show --json", false, false},  // every text here is UTF-8: no base64
#ifdef PLOG_HAS_EXPORT
        {"export -o /dev/null", true, true},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        // LD_DEBUG=libs makes the dynamic loader write the libraries it looks for and starts to
        // standard error, where their names can be searched.
        PlogOutcome run = run_plog(root, r.arguments, "LD_DEBUG=libs");
        // The loader's trace is long, so a failure shows only its last 2000 bytes.
        EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
        // On a loader that stays silent, the rows expecting no library would pass without having
        // tested anything, so the test is skipped.
        if (run.err.find("calling init:") == std::string::npos) {
            GTEST_SKIP() << "the dynamic loader does not say what it loads here (LD_DEBUG)";
        }
        EXPECT_EQ(run.err.find("libcrypto.so") != std::string::npos, r.crypto);
        EXPECT_EQ(run.err.find("libarchive.so") != std::string::npos, r.archive);
    }
}

TEST_F(PlogShowFormsTest, PagesAndHighlightsOnlyOnATerminal) {
    if (!has_script()) GTEST_SKIP() << "script(1) is not installed: no terminal to test on";
    std::string paged = root.path("/paged");
    // tee passes its input on and also leaves a file, so the existence of that file tells whether
    // the pager ran. The inner quotes keep the command and its argument together as one value.
    std::string pager = "PAGER='tee " + paged + "'";
    // Not a terminal: no pager, whatever $PAGER says, and no colours.
    PlogOutcome piped = run_plog(root, "show --grep battery", pager);
    EXPECT_EQ(piped.status, 0);
    EXPECT_FALSE(exists(paged));
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);

    // A terminal: $PAGER gets the output, the match is marked.
    PlogOutcome shown = on_terminal("show --grep battery", pager);
    EXPECT_EQ(shown.status, 0) << shown.out;
    // Fatal, because the next step reads this file.
    ASSERT_TRUE(exists(paged));
    std::string through_pager = read_text(paged);
    // The mark surrounds the text as it was written: the pattern "battery" leaves the capital in
    // "Battery". The two spaces in front show that the mark begins with the text itself.
    EXPECT_NE(through_pager.find("  \x1b[1;31mBattery\x1b[0m low"), std::string::npos) << through_pager;
    EXPECT_NE(through_pager.find("  \x1b[1;31mbattery\x1b[0m 12%"), std::string::npos) << through_pager;

    // --no-pager: straight to the terminal.
    remove_tree(paged);
    PlogOutcome unpaged = on_terminal("show --no-pager -n 1", pager);
    EXPECT_EQ(unpaged.status, 0);
    // This means something only because the file of the paged run was removed before this one.
    EXPECT_FALSE(exists(paged));
    EXPECT_NE(unpaged.out.find("BATTERY critical"), std::string::npos) << unpaged.out;

#ifdef PLOG_HAS_EXPORT
    // A gzip stream is never written to a terminal.
    PlogOutcome exported = on_terminal("export -o -");
    // Treated like a refused argument, with status 2, and the reason appears in the transcript.
    EXPECT_EQ(exported.status, 2);
    EXPECT_NE(exported.out.find("standard output is a terminal"), std::string::npos) << exported.out;
#endif
}

// What a journalctl user types first works as there: plog alone shows the
// store (paged on a terminal), plog -f follows, plog -n 20 shows the last
// 20; --grep that matches nothing exits 1; and journalctl's forms and
// options of output.
TEST_F(PlogShowFormsTest, TakesWhatAJournalctlUserTypesFirst) {
    struct row {
        const char* arguments;
        int status;
        std::vector<std::string> parts;  // in the output, in this order
        std::vector<std::string> absent = {};
    };
    const std::string file = " power power_battery_";
    const row rows[] = {
        {"--no-pager", 0, {"  boot done\n", "  BATTERY critical\n"}},
        {"-n 2", 0, {"  wifi up\n", "  BATTERY critical\n"}, {"battery 12%"}},
        {"-n 20", 0, {"  boot done\n", "  BATTERY critical\n"}},
        {"-n2 -o cat", 0, {"wifi up\nBATTERY critical\n"}},
#ifdef PLOG_HAS_REGEX
        {"--grep 'no such text'", 1, {}},
        {"--grep wifi -o cat", 0, {"wifi up\n"}},
#endif
        // An offset-qualified time, and microseconds (whole seconds here).
        {"-o short-iso -n 1", 0, {"T", "+00:00" + file}},
        {"-o short-precise -n 1", 0, {".000000" + file}},
        {"--disk-usage", 0, {"Record files take up ", " in the file system (", "1 files in 1 modules).\n"}},
        {"-o json --output-fields=text,time_source -n 1", 0,
         {"{\"time_source\":\"header\",\"text\":\"BATTERY critical\"}\n"}},
        {"--output-fields=text", 2, {}},
        {"-o json --output-fields=nosuch", 2, {}},
        {"--output-fields=cut -o json -n 1", 0, {"{}\n"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        PlogOutcome run = run_plog(root, r.arguments, "TZ=UTC");
        EXPECT_EQ(run.status, r.status) << run.err;
        size_t at = 0;
        for (const std::string& part : r.parts) {
            size_t found = run.out.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << " in " << run.out;
            if (found != std::string::npos) at = found + part.size();
        }
        for (const std::string& part : r.absent) EXPECT_EQ(run.out.find(part), std::string::npos) << run.out;
    }

    // plog -f is plog follow: the last records, then each as it lands.
    PlogFollower follower(plog_command_line(root, "-f -n 1 -o cat"));
    ASSERT_TRUE(follower.started());
    std::string line;
    ASSERT_TRUE(follower.next_line(&line));
    EXPECT_EQ(line, "BATTERY critical");
    ASSERT_GT(write_data("power", "power_battery", "landed", 0), 0);
    ASSERT_TRUE(follower.next_line(&line));
    EXPECT_EQ(line, "landed");

    // plog alone on a terminal pages, as journalctl does.
    if (!has_script()) GTEST_SKIP() << "script(1) is not installed: no terminal to test on";
    std::string paged = root.path("/paged");
    PlogOutcome shown = on_terminal("", "PAGER='tee " + paged + "'");
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(read_text(paged).find("  boot done\n"), std::string::npos) << shown.out;
}

// A record without a header shows an inferred time: ~ after it, as JSON's
// time_source says it is no header's.
TEST_F(PlogShowFormsTest, MarksAnInferredTimeInTheShortForm) {
    ASSERT_GT(write_data("power", "power_battery", "no header", 0), 0);
    PlogOutcome run = run_plog(root, "show -n 2 -o short");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find('~'), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(19, 2), "~ ") << lines[1];
    EXPECT_NE(lines[1].find("  no header"), std::string::npos) << lines[1];
}

// verify of a file that is not there exits as its help says: 1, a bundle
// that cannot be read (as show --root of a missing store).
TEST_F(PlogShowFormsTest, VerifyOfAMissingFileExitsAsItsHelpSays) {
#ifndef PLOG_HAS_BUNDLES
    GTEST_SKIP() << "this build of plog has no bundles";
#endif
    PlogOutcome help = run_plog(root, "verify --help");
    EXPECT_NE(help.out.find("1 when any differs or\nthe bundle cannot be read (it does not exist, say)"),
              std::string::npos)
        << help.out;
    PlogOutcome run = run_plog(root, "verify '" + root.path("/no-such.tar.gz") + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

}  // namespace
