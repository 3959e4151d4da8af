/*
 * Points a descriptor at an unlinked temporary file for the lifetime of an object and reads back
 * what was written there. The constructor keeps a duplicate of the old target and the destructor
 * puts it back, so nested captures of one descriptor must end in reverse order. The log helpers
 * reread and split the whole file on each call.
 */
#include "support/capture_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace korvane_test {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    // Text still buffered in stdio belongs to the old target and must leave before the switch.
    fflush(nullptr);
    char tmpl[] = KORVANE_TEST_TMPDIR "/kv-capture.XXXXXX";
    file_ = mkstemp(tmpl);
    if (file_ < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return;
    }
    unlink(tmpl);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

CaptureFd::~CaptureFd() {
    fflush(nullptr);
    if (saved_ >= 0) {
        dup2(saved_, fd_);
        close(saved_);
    }
    if (file_ >= 0) close(file_);
}

std::string CaptureFd::text() const {
    fflush(nullptr);
    std::string out;
    char buf[4096];
    // Reading by explicit offset leaves alone the file offset shared with the writers, so
    // capturing can go on afterwards.
    for (off_t at = 0;;) {
        ssize_t n = pread(file_, buf, sizeof buf, at);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

std::vector<std::string> LogCapture::messages() const {
    static const std::string marker = " D Collection: ";
    std::vector<std::string> out;
    std::string text = capture_.text();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The newline stays in the message: "x D Collection: hi\n" gives "hi\n", and contains()
        // must be asked for exactly that.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        size_t m = line.find(marker);
        if (m != std::string::npos) out.push_back(line.substr(m + marker.size()));
        pos = end;
    }
    return out;
}

std::string LogCapture::all() const {
    std::string out;
    for (const auto& m : messages()) out += m;
    return out;
}

bool LogCapture::contains(const std::string& message) const {
    for (const auto& m : messages()) {
        if (m == message) return true;
    }
    return false;
}

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    int n = vasprintf(&text, format, args);
    va_end(args);
    std::string out = n >= 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    free(text);
    return out;
}

}  // namespace korvane_test
