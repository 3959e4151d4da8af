#define PCRE2_CODE_UNIT_WIDTH 8
#include "text_matcher.h"

#include <pcre2.h>

#include <algorithm>

namespace plog {

struct text_matcher::compiled {
    struct code_free {
        void operator()(pcre2_code* c) const { pcre2_code_free(c); }
    };
    struct data_free {
        void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
    };
    std::unique_ptr<pcre2_code, code_free> code;
    std::unique_ptr<pcre2_match_data, data_free> data;

    // The first match at or after `from`; false when there is none.
    bool find(std::string_view text, size_t from, match_span* span) const {
        // A negative result counts as no match, which covers an exhausted match limit as well as a
        // plain miss.
        int n = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                            from, 0, data.get(), nullptr);
        if (n < 0) return false;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        span->start = ovector[0];
        span->end = ovector[1];
        // A \K inside a lookahead can report a start beyond the end; such a match is dropped, as
        // callers rely on ordered spans.
        return span->start <= span->end;
    }
};

// Defined here because creating and destroying patterns_ needs the full definition of compiled.
text_matcher::text_matcher() = default;
text_matcher::~text_matcher() = default;

// Decides smart case: "\Sfoo" has no upper case, "\SFoo" has. Only ASCII letters count.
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
    for (const std::string& pattern : patterns) {
        bool caseless = mode == case_mode::insensitive ||
                        (mode == case_mode::smart && !pattern_has_upper_case(pattern));
        // Text may hold malformed UTF-8; with PCRE2_MATCH_INVALID_UTF such bytes match nothing
        // instead of failing the whole search.
        uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
        int error = 0;
        PCRE2_SIZE error_offset = 0;
        auto c = std::make_unique<compiled>();
        c->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    options, &error, &error_offset, nullptr));
        if (!c->code) {
            PCRE2_UCHAR message[256];
            if (pcre2_get_error_message(error, message, sizeof message) < 0) message[0] = 0;
            *problem = "--grep \"" + pattern + "\" is no regular expression: " +
                       reinterpret_cast<const char*>(message) + " (at offset " +
                       std::to_string(error_offset) + ")";
            patterns_.clear();
            return false;
        }
        pcre2_jit_compile(c->code.get(), PCRE2_JIT_COMPLETE);  // without JIT it interprets
        c->data.reset(pcre2_match_data_create_from_pattern(c->code.get(), nullptr));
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
    // No pattern means no filter, so all text passes. A false from compile must therefore be
    // heeded: an emptied list would match everything.
    return patterns_.empty();
}

void text_matcher::find_spans(std::string_view text, std::vector<match_span>* spans) const {
    spans->clear();
    for (const auto& pattern : patterns_) {
        size_t from = 0;
        match_span span;
        // The bound includes the end of the text, where an empty match is still possible. For a*
        // in "baa", the empty match at 0 moves from to 1, the span 1 to 3 is kept, and the empty
        // match at 3 ends the loop.
        while (from <= text.size() && pattern->find(text, from, &span)) {
            if (span.end > span.start) spans->push_back(span);
            // An empty match moves on by a byte, so the search ends.
            from = span.end > span.start ? span.end : span.end + 1;
        }
    }
    std::sort(spans->begin(), spans->end(),
              [](const match_span& a, const match_span& b) { return a.start < b.start; });
    // Merges in place, as kept never passes the span being read. With starts sorted, only the last
    // kept span needs comparing, and touching spans join: 0-3, 3-5 and 7-9 become 0-5 and 7-9.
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
