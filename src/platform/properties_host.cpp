// Host stand-in for system properties: reads "name=value" lines in
// build.prop syntax from /system/build.prop below the root prefix. Comment
// lines start with '#', blank lines are skipped, and a later line for the
// same name wins, as in the platform's property loader.
//
// Only a regular file is read, opened without blocking (a FIFO or a link
// to a device put in its place must not hold a header write), and only its
// first MAX_BUILD_PROP_BYTES.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "paths.h"
#include "platform/properties.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t MAX_BUILD_PROP_BYTES = 256 * 1024;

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

std::unique_ptr<FILE, file_closer> open_build_prop() {
    korvane::unique_fd fd(korvane::retry_eintr(
        [] { return open(korvane::build_prop_path(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::unique_ptr<FILE, file_closer> file(fdopen(fd.get(), "re"));
    if (file) static_cast<void>(fd.release());  // the stream owns it now
    return file;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) int property_get(const char* key, char* value,
                                                                 const char* default_value) {
    bool found = false;
    std::unique_ptr<FILE, file_closer> file = open_build_prop();
    if (file && key) {
        size_t key_len = strlen(key);
        size_t read_so_far = 0;
        char line[1024];
        while (read_so_far < MAX_BUILD_PROP_BYTES && fgets(line, sizeof line, file.get())) {
            read_so_far += strlen(line) + 1;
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
