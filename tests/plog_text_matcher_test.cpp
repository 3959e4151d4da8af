// --grep's matcher: regular expressions, the smart case rule, several
// patterns, and the ranges that are highlighted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/text_matcher.h"

using namespace plog;

namespace {

TEST(TextMatcher, SelectsByPatternAndCase) {
    struct row {
        std::vector<std::string> patterns;
        case_mode mode;
        const char* text;
        bool selected;
    };
    // A pattern may match anywhere in the text unless it is anchored: "[0-9]+%" finds "81%" inside
    // "charge 81%", but "^low" does not find the "low" at the end. The two accented letters differ
    // in their second byte, a9 against 89, so folding only ASCII letters would miss them. An empty
    // list of patterns selects every text, which is not the same as a pattern that finds nothing.
    const row rows[] = {
        {{"battery"}, case_mode::smart, "Battery low", true},    // no upper case: any case
        {{"Battery"}, case_mode::smart, "battery low", false},   // upper case: exact case
        {{"Battery"}, case_mode::smart, "Battery low", true},
        {{"\\Sattery"}, case_mode::smart, "BATTERY", true},      // an escape's letter asks for no case
        {{"battery"}, case_mode::sensitive, "Battery", false},
        {{"Battery"}, case_mode::insensitive, "BATTERY", true},
        {{"^bat.*low$"}, case_mode::smart, "battery low", true},
        {{"^low"}, case_mode::smart, "battery low", false},
        {{"[0-9]+%"}, case_mode::smart, "charge 81%", true},
        {{"caf\xc3\xa9"}, case_mode::smart, "CAF\xc3\x89 open", true},   // Unicode case folding
        {{"wifi", "battery"}, case_mode::smart, "battery", true},       // any of several
        {{"wifi", "modem"}, case_mode::smart, "battery", false},
        {{"ok"}, case_mode::smart, "bad \xff\xfe then ok", true},       // invalid bytes stay in place
        {{"x"}, case_mode::smart, "", false},
        {{}, case_mode::smart, "anything", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.patterns) + " on " + testing::PrintToString(r.text));
        text_matcher matcher;
        std::string problem;
        // An assertion, not an expectation: without a compiled pattern the answer of matches()
        // would mean nothing, so the test ends at the first row that fails here.
        ASSERT_TRUE(matcher.compile(r.patterns, r.mode, &problem)) << problem;
        EXPECT_EQ(matcher.matches(r.text), r.selected);
    }
}

TEST(TextMatcher, RefusesWhatIsNoExpression) {
    // In turn: a group and a character class left open, a repeat with nothing before it, and a
    // range whose minimum is above its maximum.
    for (const char* pattern : {"(unclosed", "[a-", "*start", "a{2,1}"}) {
        SCOPED_TRACE(pattern);
        text_matcher matcher;
        std::string problem;
        EXPECT_FALSE(matcher.compile({pattern}, case_mode::smart, &problem));
        EXPECT_NE(problem.find("is no regular expression"), std::string::npos) << problem;
        // compile() takes several patterns at once, so the message has to name the one it refuses.
        EXPECT_NE(problem.find(pattern), std::string::npos) << problem;
    }
}

TEST(TextMatcher, FindsEveryRangeToHighlight) {
    struct row {
        std::vector<std::string> patterns;
        const char* text;
        std::vector<std::pair<size_t, size_t>> spans;
    };
    // Spans are byte offsets, the end not included. In "banana", "an" matches at 1-3 and 3-5 and
    // "na" at 2-4 and 4-6, which join into 1-6. In the last row the accented letter takes two
    // bytes and the invalid byte at 6 takes one, so the second match is 8-10.
    const row rows[] = {
        {{"a"}, "banana", {{1, 2}, {3, 4}, {5, 6}}},
        {{"an", "na"}, "banana", {{1, 6}}},           // overlaps merged
        {{"x*"}, "abc", {}},                          // empty matches highlight nothing
        {{"b|n"}, "banana", {{0, 1}, {2, 3}, {4, 5}}},
        {{"\xc3\xa9"}, "caf\xc3\xa9 \xff \xc3\xa9", {{3, 5}, {8, 10}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        text_matcher matcher;
        std::string problem;
        ASSERT_TRUE(matcher.compile(r.patterns, case_mode::smart, &problem)) << problem;
        std::vector<match_span> spans;
        matcher.find_spans(r.text, &spans);
        // Copied into pairs, which can be compared with the expected list as a whole, so the order
        // of the spans counts too.
        std::vector<std::pair<size_t, size_t>> got;
        for (const match_span& s : spans) got.emplace_back(s.start, s.end);
        EXPECT_EQ(got, r.spans);
    }
}

}  // namespace
