// Builds without PCRE2: --grep is refused.
#include "reader/text_matcher.h"

namespace plog {

// Left empty: destroying patterns_ needs a complete type, though nothing is ever stored in it.
struct text_matcher::compiled {};

text_matcher::text_matcher() = default;
text_matcher::~text_matcher() = default;

bool pattern_has_upper_case(std::string_view) { return false; }

bool regex_supported() { return false; }

bool text_matcher::compile(const std::vector<std::string>& patterns, case_mode, std::string* problem) {
    // Without patterns there is nothing to refuse, so a run that gives no --grep goes on.
    if (patterns.empty()) return true;
    *problem = "--grep is not part of this build of plog (built without PCRE2)";
    return false;
}

bool text_matcher::empty() const { return true; }

// Same answer as a matcher without patterns: every text passes.
bool text_matcher::matches(std::string_view) const { return true; }

void text_matcher::find_spans(std::string_view, std::vector<match_span>* spans) const { spans->clear(); }

}  // namespace plog
