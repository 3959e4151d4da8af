#include "record_output.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "byte_scan.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace plog {
namespace {

constexpr char INDENT[] = "\n    ";

// Bytes written as they are: all but control bytes, DEL, '\\' and the
// bytes from 0x80 on, which are looked at as UTF-8.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

// The bytes of `block` that are not plain.
block_mask special_bytes(byte_block block) {
    return (block < 0x20) | (block >= 0x7f) | (block == '\\');
}

// Room a text needs escaped: the indent after a LF is the most.
constexpr size_t HUMAN_ESCAPED_MAX = sizeof INDENT - 1;

char* write_hex_escape(char* at, unsigned char c) {
    *at++ = '\\';
    *at++ = 'x';
    *at++ = HEX_DIGITS[c >> 4];
    *at++ = HEX_DIGITS[c & 15];
    return at;
}

char* write_escaped(char* at, std::string_view text) {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    const unsigned char* plain = begin;  // start of the bytes not yet written
    const unsigned char* p = begin;
    while ((p = skip_plain(begin, p, end, special_bytes, is_plain)) < end) {
        unsigned char c = *p;
        if (c >= 0x80) {
            // A character passes as it is, but for the C1 controls; so does
            // a byte that is no UTF-8, but for one that would be a C1 control.
            size_t length = utf8_sequence_length(p, end);
            std::string_view sequence(reinterpret_cast<const char*>(p), length);
            if (length > 0 && !is_c1_sequence(sequence)) {
                p += length;
                continue;
            }
            if (length == 0 && c > 0x9f) {
                ++p;
                continue;
            }
            at = put_bytes(at, std::string_view(reinterpret_cast<const char*>(plain),
                                                static_cast<size_t>(p - plain)));
            if (length == 2) at = write_hex_escape(at, *p++);
            at = write_hex_escape(at, *p++);
            plain = p;
            continue;
        }
        at = put_bytes(at, std::string_view(reinterpret_cast<const char*>(plain),
                                            static_cast<size_t>(p - plain)));
        plain = ++p;
        switch (c) {
            case '\n': at = put_bytes(at, INDENT); break;
            case '\r': at = put_bytes(at, "\\r"); break;
            case '\t': at = put_bytes(at, "\\t"); break;
            case '\\': at = put_bytes(at, "\\\\"); break;
            default: at = write_hex_escape(at, c);
        }
    }
    return put_bytes(at, std::string_view(reinterpret_cast<const char*>(plain),
                                          static_cast<size_t>(end - plain)));
}

constexpr std::string_view CUT_MARK = " [cut]";

// Time, module and file, up to the text.
size_t human_head_bound(const record_out& record) {
    return LOCAL_TIME_TEXT_MAX + 4 + HUMAN_ESCAPED_MAX * (record.module.size() + record.file.size());
}

char* write_human_head(char* at, const record_out& record) {
    at += format_local_seconds(record.entry->time, at);
    *at++ = ' ';
    at = write_escaped(at, record.module);
    *at++ = ' ';
    at = write_escaped(at, record.file);
    return put_bytes(at, "  ");
}

char* write_human_tail(char* at, const record_out& record) {
    if (record.entry->view.cut) at = put_bytes(at, CUT_MARK);
    *at++ = '\n';
    return at;
}

// Texts from this size on are written in pieces of PIECE_SIZE.
constexpr size_t LARGE_TEXT = 1u << 20;
constexpr size_t PIECE_SIZE = 64u << 10;

void write_human_record(output& out, const record_out& record) {
    std::string_view text = record.entry->view.text;
    if (text.size() < LARGE_TEXT) {
        out.commit(write_human(out.room(human_bound(record)), record));
        return;
    }
    out.commit(write_human_head(out.room(human_head_bound(record)), record));
    for (size_t from = 0; from < text.size();) {
        size_t end = utf8_piece_end(text, from, PIECE_SIZE);
        std::string_view piece = text.substr(from, end - from);
        out.commit(write_escaped(out.room(HUMAN_ESCAPED_MAX * piece.size()), piece));
        if (!out.maybe_flush()) return;
        from = end;
    }
    out.commit(write_human_tail(out.room(CUT_MARK.size() + 1), record));
}

}  // namespace

size_t human_bound(const record_out& record) {
    return human_head_bound(record) + CUT_MARK.size() + 1 +
           HUMAN_ESCAPED_MAX * record.entry->view.text.size();
}

char* write_human(char* at, const record_out& record) {
    at = write_human_head(at, record);
    at = write_escaped(at, record.entry->view.text);
    return write_human_tail(at, record);
}

void write_json_record(output& out, const record_out& record);

void write_record(output& out, output_form form, const record_out& record) {
    if (form == output_form::json) {
        write_json_record(out, record);
    } else {
        write_human_record(out, record);
    }
}

char* output::room(size_t size) {
    if (buffer_.size() - used_ < size) buffer_.resize(std::max(used_ + size, 2 * buffer_.size()));
    return &buffer_[used_];
}

void output::consume(size_t n) {
    memmove(&buffer_[0], buffer_.data() + n, used_ - n);
    used_ -= n;
}

bool output::flush() {
    size_t done = 0;
    while (fd_ >= 0 && error_ == 0 && done < used_) {
        ssize_t n = korvane::retry_eintr(
            [&] { return write(fd_, buffer_.data() + done, used_ - done); });
        if (n < 0) {
            error_ = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (fd_ >= 0) used_ = 0;
    return error_ == 0;
}

}  // namespace plog
