// Host stand-in for system properties: reads "name=value" lines in
// build.prop syntax from /system/build.prop below the root prefix. Comment
// lines start with '#', blank lines are skipped, and a later line for the
// same name wins, as in the platform's property loader.
#include <stdio.h>
#include <string.h>

#include <memory>

#include "paths.h"
#include "platform/properties.h"

namespace {

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};

const char* skip_space(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

// Length of `s` without trailing white space (and line ending).
size_t trimmed_length(const char* s, size_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r')) {
        --n;
    }
    return n;
}

size_t copy_value(char* value, const char* text, size_t n) {
    if (n > PROPERTY_VALUE_MAX - 1) n = PROPERTY_VALUE_MAX - 1;
    memcpy(value, text, n);
    value[n] = '\0';
    return n;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) int property_get(const char* key, char* value,
                                                                 const char* default_value) {
    bool found = false;
    std::unique_ptr<FILE, file_closer> file(fopen(korvane::build_prop_path(), "re"));
    if (file && key) {
        size_t key_len = strlen(key);
        char line[1024];
        while (fgets(line, sizeof line, file.get())) {
            const char* name = skip_space(line);
            if (*name == '#' || *name == '\0') continue;
            const char* eq = strchr(name, '=');
            if (!eq || trimmed_length(name, static_cast<size_t>(eq - name)) != key_len ||
                memcmp(name, key, key_len) != 0) {
                continue;
            }
            const char* text = skip_space(eq + 1);
            copy_value(value, text, trimmed_length(text, strlen(text)));
            found = true;
        }
    }
    if (found) return static_cast<int>(strlen(value));
    if (!default_value) {
        value[0] = '\0';
        return 0;
    }
    return static_cast<int>(copy_value(value, default_value, strlen(default_value)));
}
