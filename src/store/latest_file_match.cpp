#include "store/latest_file_match.h"

#include <stdio.h>
#include <string.h>

namespace korvane {
namespace {

// The last '_' among the first `length` bytes of `text`, or null.
const char* last_underscore(const char* text, size_t length) {
    for (size_t i = length; i > 0; --i) {
        if (text[i - 1] == '_') return text + i - 1;
    }
    return nullptr;
}

}  // namespace

bool passes_name_test(const char* name, const char* prefix) {
    if (!strstr(name, prefix)) return false;
    const char* u = strrchr(name, '_');
    if (!u) return false;
    size_t stem_length = static_cast<size_t>(u - name);
    const char* v = last_underscore(name, stem_length);
    if (!v) return strlen(prefix) == stem_length && strncmp(prefix, name, stem_length) == 0;
    // The piece is the file-name prefix a record file was written under;
    // a prefix shorter than the piece cannot begin with it.
    size_t piece_length = static_cast<size_t>(v - name);
    return strnlen(prefix, piece_length) == piece_length &&
           memcmp(prefix, name, piece_length) == 0;
}

bool passes_day_test(const char* candidate, const char* prefix, const char* today) {
    // The bare name itself, or a name sorting below it. The day-key test
    // alone would refuse these too; stated so the rule reads whole.
    if (strcmp(candidate, prefix) <= 0) return false;
    char day_key[NAME_CAPACITY];
    int n = snprintf(day_key, sizeof day_key, "%s_%s", prefix, today);
    if (n < 0 || static_cast<size_t>(n) >= sizeof day_key) return false;
    return strncmp(candidate, day_key, static_cast<size_t>(n)) >= 0;
}

}  // namespace korvane
