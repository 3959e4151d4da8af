// Matches texts against a list of regular expressions and reports where they hit. A successful
// compile() leaves one code object and one match block per pattern; matches() and find_spans()
// then run the patterns through compiled::find(). The match block is scratch that find()
// overwrites although it is const, so two threads must not use one matcher at once. PCRE2 is
// reached through a table of function pointers, which the compiled patterns refer to and which
// must outlive them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "reader/text_matcher.h"

#include <pcre2.h>

#include <algorithm>

#include "parts/library_loader.h"

// The soname the build found (the platform tree's is libpcre2.so).
#ifndef PLOG_PCRE2_SONAME
#ifdef __ANDROID__
#define PLOG_PCRE2_SONAME "libpcre2.so"
#else
#define PLOG_PCRE2_SONAME "libpcre2-8.so.0"
#endif
#endif

namespace plog {
namespace {

// PCRE2's calls, opened the first time a pattern is compiled: reading
// without --grep starts without the library. The names are the 8-bit
// library's own (pcre2.h maps the short names onto them).
#define PLOG_PCRE2_CALLS(X)                    \
    X(pcre2_compile_8)                         \
    X(pcre2_code_free_8)                       \
    X(pcre2_get_error_message_8)               \
    X(pcre2_jit_compile_8)                     \
    X(pcre2_match_8)                           \
    X(pcre2_get_ovector_pointer_8)             \
    X(pcre2_match_data_create_from_pattern_8)  \
    X(pcre2_match_data_free_8)

struct pcre2_calls {
// decltype takes each pointer's type from pcre2.h without using the function, so this needs no
// link to the library.
#define PLOG_PCRE2_FIELD(name) decltype(&::name) name;
    PLOG_PCRE2_CALLS(PLOG_PCRE2_FIELD)
#undef PLOG_PCRE2_FIELD
};

const pcre2_calls* load_pcre2() {
    return PLOG_LOAD_CALLS(pcre2_calls, PLOG_PCRE2_CALLS, PLOG_PCRE2_SONAME, "--grep");
}

}  // namespace

struct text_matcher::compiled {
    explicit compiled(const pcre2_calls& calls) : pcre2(calls) {}
    ~compiled() {
        if (data) pcre2.pcre2_match_data_free_8(data);
        if (code) pcre2.pcre2_code_free_8(code);
    }
    // The raw pointers are owned here; a copy would free them twice.
    compiled(const compiled&) = delete;
    compiled& operator=(const compiled&) = delete;

    const pcre2_calls& pcre2;
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;

    // The first match at or after `from`; false when there is none.
    bool find(std::string_view text, size_t from, match_span* span) const {
        // The whole text goes in with an offset, not a cut-off tail, so ^ and lookbehind still see
        // what stands before `from`.
        int n = pcre2.pcre2_match_8(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                    from, 0, data, nullptr);
        // Negative covers errors such as a reached match limit as well as no match; both end the
        // search.
        if (n < 0) return false;
        const PCRE2_SIZE* ovector = pcre2.pcre2_get_ovector_pointer_8(data);
        span->start = ovector[0];
        span->end = ovector[1];
        // \K inside a lookahead can put the start past the end; such a match counts as none.
        return span->start <= span->end;
    }
};

text_matcher::text_matcher() = default;
// Defined where `compiled` is complete, which deleting the patterns requires.
text_matcher::~text_matcher() = default;

// Looks at bytes, so only A to Z count. "\Serror" gives false, "\SError" true through its E.
bool pattern_has_upper_case(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;  // the letter of an escape asks for no case
            continue;
        }
        if (pattern[i] >= 'A' && pattern[i] <= 'Z') return true;
    }
    return false;
}

bool regex_supported() { return true; }

bool text_matcher::compile(const std::vector<std::string>& patterns, case_mode mode,
                           std::string* problem) {
    patterns_.clear();
    if (patterns.empty()) return true;
    const pcre2_calls* pcre2 = load_pcre2();
    if (!pcre2) {
        *problem = "--grep cannot match without PCRE2";
        return false;
    }
    for (const std::string& pattern : patterns) {
        // The smart rule is applied to each pattern alone: of "error" and "Fatal", only the first
        // ignores case.
        bool caseless = mode == case_mode::insensitive ||
                        (mode == case_mode::smart && !pattern_has_upper_case(pattern));
        uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
        int error = 0;
        PCRE2_SIZE error_offset = 0;
        auto c = std::make_unique<compiled>(*pcre2);
        c->code = pcre2->pcre2_compile_8(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         options, &error, &error_offset, nullptr);
        if (!c->code) {
            PCRE2_UCHAR message[256];
            if (pcre2->pcre2_get_error_message_8(error, message, sizeof message) < 0) message[0] = 0;
            *problem = "--grep \"" + pattern + "\" is no regular expression: " +
                       reinterpret_cast<const char*>(message) + " (at offset " +
                       std::to_string(error_offset) + ")";
            // A matcher without patterns accepts every text, so the caller has to stop on false.
            patterns_.clear();
            return false;
        }
        pcre2->pcre2_jit_compile_8(c->code, PCRE2_JIT_COMPLETE);  // without JIT it interprets
        // Sized from the pattern, so the offsets of all its groups fit.
        c->data = pcre2->pcre2_match_data_create_from_pattern_8(c->code, nullptr);
        if (!c->data) {
            *problem = "out of memory";
            return false;
        }
        patterns_.push_back(std::move(c));
    }
    return true;
}

bool text_matcher::empty() const { return patterns_.empty(); }

bool text_matcher::matches(std::string_view text) const {
    match_span span;
    for (const auto& pattern : patterns_) {
        if (pattern->find(text, 0, &span)) return true;
    }
    // Reached when nothing matched: true only if there was nothing to match.
    return patterns_.empty();
}

void text_matcher::find_spans(std::string_view text, std::vector<match_span>* spans) const {
    spans->clear();
    for (const auto& pattern : patterns_) {
        size_t from = 0;
        match_span span;
        // `from` may equal the size, since a pattern such as $ matches there. With a* on "baa":
        // empty at 0, then 1-3 is kept, then empty at 3, and 4 ends the loop.
        while (from <= text.size() && pattern->find(text, from, &span)) {
            if (span.end > span.start) spans->push_back(span);
            // An empty match moves on by a byte, so the search ends.
            from = span.end > span.start ? span.end : span.end + 1;
        }
    }
    std::sort(spans->begin(), spans->end(),
              [](const match_span& a, const match_span& b) { return a.start < b.start; });
    // Merges in place; `kept` never passes the span being read. Touching spans join too: 0-3, 3-5,
    // 7-9 become 0-5, 7-9.
    size_t kept = 0;
    for (const match_span& span : *spans) {
        if (kept > 0 && span.start <= (*spans)[kept - 1].end) {
            (*spans)[kept - 1].end = std::max((*spans)[kept - 1].end, span.end);
        } else {
            (*spans)[kept++] = span;
        }
    }
    spans->resize(kept);
}

}  // namespace plog
