// --grep: regular expressions (PCRE2) matched against record texts.
//
// Case follows journalctl's rule: a pattern with an upper-case letter
// (other than the letter of an escape such as \S or \W) matches case-
// sensitively, one without matches case-insensitively; --case-sensitive
// forces either. Several patterns select a record when any of them
// matches. Patterns and texts are UTF-8; bytes that are not valid UTF-8
// never match anything but stay in place.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plog {

enum class case_mode { smart, sensitive, insensitive };

struct match_span {
    size_t start;
    size_t end;
};

class text_matcher {
  public:
    text_matcher();
    ~text_matcher();
    text_matcher(const text_matcher&) = delete;
    text_matcher& operator=(const text_matcher&) = delete;

    // Compiles `patterns`; false with `problem` set for one that is not a
    // regular expression (or when this build has no PCRE2).
    bool compile(const std::vector<std::string>& patterns, case_mode mode, std::string* problem);

    bool empty() const;
    bool matches(std::string_view text) const;

    // Every matched range of `text`, in order, overlaps merged.
    void find_spans(std::string_view text, std::vector<match_span>* spans) const;

  private:
    struct compiled;
    std::vector<std::unique_ptr<compiled>> patterns_;
};

// Whether a pattern holds an upper-case letter that asks for case (the
// smart rule above).
bool pattern_has_upper_case(std::string_view pattern);

// Whether this build matches with PCRE2 (--grep needs it).
bool regex_supported();

}  // namespace plog
