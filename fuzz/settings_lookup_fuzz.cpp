// The settings lookup on any bytes: the input's first line is the key, the
// rest the settings file, written where the lookup reads it. Beyond the
// sanitizers' findings, the results must keep their promises: null for an
// over-long key, at most 256 bytes of value, and a collection switch that
// agrees with the value it was read from.
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "paths.h"
#include "settings/settings_lookup.h"
#include "settings/settings_value.h"
#include "testing/root_prefix.h"

namespace {

std::string g_settings;
std::string g_prefix;

// The temporary root goes when the fuzzer ends normally (its time or run
// count reached); after a finding it stays, with the input that found it.
void remove_prefix() {
    nftw(
        g_prefix.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

void make_dirs(const std::string& path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char prefix[] = "/tmp/kvfuzz.XXXXXX";
    if (!mkdtemp(prefix) || !korvane::set_root_prefix_for_testing(prefix)) abort();
    g_prefix = prefix;
    atexit(remove_prefix);
    g_settings = korvane::app_settings_path();
    make_dirs(g_settings.substr(0, g_settings.rfind('/')));
    // The lookup reports malformed documents on standard output.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 1);
    close(null_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);
    const char* line_end = static_cast<const char*>(memchr(data, '\n', size));
    size_t key_length = line_end ? static_cast<size_t>(line_end - data) : 0;
    // The key reaches the library as a C string: it ends at a zero byte.
    std::string key(data, strnlen(data, key_length));
    size_t doc_start = line_end ? key_length + 1 : 0;

    int fd = open(g_settings.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (size > doc_start && write(fd, data + doc_start, size - doc_start) != static_cast<ssize_t>(size - doc_start)) abort();
    close(fd);

    const char* value = korvane::parse_xml(g_settings.c_str(), key.c_str());
    if (key.size() >= 256 && value) abort();
    std::string copy = value ? value : "";
    if (copy.size() > 256) abort();

    int on = korvane::needed_collection(key.c_str());
    if (!value && on != -1) abort();
    // The switch is on for any non-zero value of the whole 64-bit reading.
    if (value && on != (korvane::read_decimal(copy.c_str()) != 0 ? 1 : 0)) abort();
    return 0;
}
