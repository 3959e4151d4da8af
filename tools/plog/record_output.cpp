#include "record_output.h"

#include <errno.h>
#include <unistd.h>

#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace plog {
namespace {

constexpr char INDENT[] = "\n    ";

void append_escaped(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f && c != '\\') continue;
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
    out += format_local_seconds(record.entry->time);
    out += ' ';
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
