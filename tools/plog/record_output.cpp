/*
 * Turns one record into the bytes of a chosen output form, and buffers finished bytes for a file
 * descriptor. Each form pairs a bound with a writer: the caller makes room for the bound, the
 * writer stores through a bare pointer without checking space, and the returned end tells how much
 * was used. A writer that can put out more bytes therefore needs its bound raised with it. Module,
 * file and text pass through the escaping functions on their way, except in the cat form off a
 * terminal, which copies the text unchanged.
 */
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

// Bytes written as they are: all but control bytes, DEL and '\\'.
bool is_plain(unsigned char c) { return c >= 0x20 && c != 0x7f && c != '\\'; }

// The bytes of `block` that are not plain.
block_mask special_bytes(byte_block block) {
    return (block < 0x20) | (block == 0x7f) | (block == '\\');
}

// The first byte at or after `i` that is not plain, or the end.
size_t skip_plain(std::string_view text, size_t i) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Two blocks a step: one test of the masks for both.
    while (text.size() - i >= 2 * BLOCK_SIZE &&
           !any_set(special_bytes(load_block(bytes + i)) |
                    special_bytes(load_block(bytes + i + BLOCK_SIZE)))) {
        i += 2 * BLOCK_SIZE;
    }
    // Reached with less than two blocks left, or with a special byte somewhere in the next two;
    // this passes the first of them if it is plain.
    while (text.size() - i >= BLOCK_SIZE && !any_set(special_bytes(load_block(bytes + i)))) {
        i += BLOCK_SIZE;
    }
    // The last bytes as one block that overlaps bytes already passed.
    if (text.size() - i < BLOCK_SIZE && i < text.size() && text.size() >= BLOCK_SIZE &&
        !any_set(special_bytes(load_block(bytes + text.size() - BLOCK_SIZE)))) {
        // Everything before `i` is already known to be plain, so a plain last block settles the
        // rest without the byte loop.
        return text.size();
    }
    while (i < text.size() && is_plain(bytes[i])) ++i;
    return i;
}

// Room a text needs escaped: the indent after a LF is the most.
constexpr size_t HUMAN_ESCAPED_MAX = sizeof INDENT - 1;

// Copies plain runs whole and replaces the single bytes between them; `plain` is where the pending
// run starts. For a, TAB, b the scan stops at 1, "a" and "\t" go out, `plain` becomes 2, and the
// final copy adds "b". Backslashes are doubled so that a literal "\x1b" in a text differs from an
// escaped ESC byte.
char* write_escaped(char* at, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    size_t plain = 0;
    for (size_t i = 0; (i = skip_plain(text, i)) < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        at = put_bytes(at, text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '\n': at = put_bytes(at, INDENT); break;
            case '\r': at = put_bytes(at, "\\r"); break;
            case '\t': at = put_bytes(at, "\\t"); break;
            case '\\': at = put_bytes(at, "\\\\"); break;
            default:
                *at++ = '\\';
                *at++ = 'x';
                *at++ = hex[c >> 4];
                *at++ = hex[c & 15];
        }
    }
    return put_bytes(at, text.substr(plain));
}

constexpr std::string_view CUT_MARK = " [cut]";

// Matched text on a terminal: bold red, as journalctl marks it.
constexpr std::string_view HIGHLIGHT_ON = "\x1b[1;31m";
constexpr std::string_view HIGHLIGHT_OFF = "\x1b[0m";

// 11 bytes a span, 7 to switch on and 4 to switch off. The text inside is counted by the form's
// own bound.
size_t highlight_bound(const record_out& record) {
    if (!record.highlights) return 0;
    return record.highlights->size() * (HIGHLIGHT_ON.size() + HIGHLIGHT_OFF.size());
}

// `text` through `escape`, the highlighted ranges marked.
template <typename Escape>
char* write_marked(char* at, std::string_view text, const std::vector<match_span>* spans,
                   Escape escape) {
    if (!spans || spans->empty()) return escape(at, text);
    size_t done = 0;
    // Spans must be in ascending order and not overlap, or `span.start - done` wraps round. The
    // marks bypass `escape`, which would otherwise turn their ESC bytes into visible text. With
    // the span 3 to 8 of "an error", "an " goes out unmarked and "error" between the marks.
    for (const match_span& span : *spans) {
        at = escape(at, text.substr(done, span.start - done));
        at = put_bytes(at, HIGHLIGHT_ON);
        at = escape(at, text.substr(span.start, span.end - span.start));
        at = put_bytes(at, HIGHLIGHT_OFF);
        done = span.end;
    }
    return escape(at, text.substr(done));
}

// The cat form's escaping on a terminal: LF and TAB stay.
char* write_cat_escaped(char* at, std::string_view text) {
    // Unlike the human form, a backslash stays single and CR becomes \x0d.
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            *at++ = '\\';
            *at++ = 'x';
            *at++ = hex[c >> 4];
            *at++ = hex[c & 15];
        } else {
            *at++ = static_cast<char>(c);
        }
    }
    return at;
}

}  // namespace

size_t human_bound(const record_out& record) {
    return LOCAL_TIME_TEXT_MAX + 4 + CUT_MARK.size() + highlight_bound(record) +
           HUMAN_ESCAPED_MAX *
               (record.module.size() + record.file.size() + record.entry->view.text.size());
}

size_t cat_bound(const record_out& record) {
    size_t size = record.entry->view.text.size();
    // One byte for the newline; on a terminal a control byte grows to four, as in \x1b.
    return 1 + highlight_bound(record) + (record.terminal ? 4 * size : size);
}

char* write_cat(char* at, const record_out& record) {
    if (record.terminal) {
        at = write_marked(at, record.entry->view.text, record.highlights, write_cat_escaped);
    } else {
        at = put_bytes(at, record.entry->view.text);
    }
    *at++ = '\n';
    return at;
}

const form_writer& writer_for(output_form form) {
    static const form_writer SHORT = {human_bound, write_human};
    static const form_writer CAT = {cat_bound, write_cat};
    static const form_writer JSON = {json_bound, write_json};
    static const form_writer JSON_PRETTY = {json_bound, write_json_pretty};
    switch (form) {
        case output_form::short_form: return SHORT;
        case output_form::cat: return CAT;
        case output_form::json: return JSON;
        case output_form::json_pretty: return JSON_PRETTY;
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return SHORT;
}

void append_record(std::string& out, output_form form, const record_out& record) {
    const form_writer& writer = writer_for(form);
    size_t start = out.size();
    // Grows to the bound first, then cuts back to the end the writer returned. `out` must not be
    // resized in between, as the writer holds a pointer into it.
    out.resize(start + writer.bound(record));
    out.resize(static_cast<size_t>(writer.write(&out[start], record) - out.data()));
}

char* write_human(char* at, const record_out& record) {
    at += format_local_seconds(record.entry->time, at);
    *at++ = ' ';
    at = write_escaped(at, record.module);
    *at++ = ' ';
    at = write_escaped(at, record.file);
    at = put_bytes(at, "  ");
    at = write_marked(at, record.entry->view.text, record.highlights, write_escaped);
    if (record.entry->view.cut) at = put_bytes(at, CUT_MARK);
    *at++ = '\n';
    return at;
}

void append_human(std::string& out, const record_out& record) {
    size_t start = out.size();
    out.resize(start + human_bound(record));
    out.resize(static_cast<size_t>(write_human(&out[start], record) - out.data()));
}

void append_json(std::string& out, const record_out& record) {
    size_t start = out.size();
    out.resize(start + json_bound(record));
    out.resize(static_cast<size_t>(write_json(&out[start], record) - out.data()));
}

char* output::room(size_t size) {
    // Growing may move the buffer, so a pointer from an earlier call is dead after this one. At
    // least doubling keeps repeated growth cheap: with 60000 of 65536 bytes used, asking for 10000
    // gives 131072.
    if (buffer_.size() - used_ < size) buffer_.resize(std::max(used_ + size, 2 * buffer_.size()));
    return &buffer_[used_];
}

bool output::flush() {
    size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from `done`. The first error is
    // kept for good, and later calls then write nothing and return false.
    while (error_ == 0 && done < used_) {
        ssize_t n = korvane::retry_eintr(
            [&] { return write(fd_, buffer_.data() + done, used_ - done); });
        if (n < 0) {
            error_ = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The bytes are dropped after a failure too; the buffer keeps its size for reuse.
    used_ = 0;
    return error_ == 0;
}

}  // namespace plog
