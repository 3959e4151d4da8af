#include "record_output.h"

#include <errno.h>
#include <unistd.h>

#include "byte_scan.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace plog {
namespace {

constexpr char INDENT[] = "\n    ";

// Bytes written as they are: all but control bytes, DEL and '\\'.
bool is_plain(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '\\'; }

bool block_is_plain(byte_block block) {
    return !any_set((block < 0x20) | (block == 0x7f) | (block == '\\'));
}

// The first byte at or after `i` that is not plain, or the end.
size_t skip_plain(std::string_view text, size_t i) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (text.size() - i >= BLOCK_SIZE && block_is_plain(load_block(bytes + i))) {
        i += BLOCK_SIZE;
    }
    while (i < text.size() && is_plain(bytes[i])) ++i;
    return i;
}

void append_escaped(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    size_t plain = 0;
    for (size_t i = 0; (i = skip_plain(text, i)) < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '\n': out += INDENT; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

}  // namespace

void append_human(std::string& out, const record_out& record) {
    char time[LOCAL_TIME_TEXT_MAX + 1];
    size_t length = format_local_seconds(record.entry->time, time);
    time[length] = ' ';
    out.append(time, length + 1);
    append_escaped(out, record.module);
    out += ' ';
    append_escaped(out, record.file);
    out += "  ";
    append_escaped(out, record.entry->view.text);
    if (record.entry->view.cut) out += " [cut]";
    out += '\n';
}

bool output::flush() {
    size_t done = 0;
    while (error_ == 0 && done < buffer_.size()) {
        ssize_t n = korvane::retry_eintr(
            [&] { return write(fd_, buffer_.data() + done, buffer_.size() - done); });
        if (n < 0) {
            error_ = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    buffer_.clear();
    return error_ == 0;
}

}  // namespace plog
