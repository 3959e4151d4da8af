#include "output/record_output.h"

#include <errno.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "reader/byte_scan.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"
#include "reader/time_zone.h"

namespace plog {
namespace {

constexpr char INDENT[] = "\n    ";

// Bytes written as they are: all but control bytes, DEL, '\\' and the
// bytes from 0x80 on, which are looked at as UTF-8.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

// The bytes of `block` that are not plain.
block_mask special_bytes(byte_block block) {
    // Read as signed, the bytes from 0x80 on are below 0x20 too: one
    // comparison for both.
    return (reinterpret_cast<block_mask&>(block) < 0x20) | (block == 0x7f) | (block == '\\');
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

// Texts keep their lines (a LF starts an indented line); names are kept
// on their one line (a LF is \x0a).
template <bool Name>
char* write_escaped_as(char* at, std::string_view text) {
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
            case '\n': at = Name ? write_hex_escape(at, c) : put_bytes(at, INDENT); break;
            case '\r': at = put_bytes(at, "\\r"); break;
            case '\t': at = put_bytes(at, "\\t"); break;
            case '\\': at = put_bytes(at, "\\\\"); break;
            default: at = write_hex_escape(at, c);
        }
    }
    return put_bytes(at, std::string_view(reinterpret_cast<const char*>(plain),
                                          static_cast<size_t>(end - plain)));
}

char* write_escaped(char* at, std::string_view text) { return write_escaped_as<false>(at, text); }
char* write_escaped_name(char* at, std::string_view name) { return write_escaped_as<true>(at, name); }

constexpr std::string_view CUT_MARK = " [cut]";

// Matched text on a terminal: bold red, as journalctl marks it.
constexpr std::string_view HIGHLIGHT_ON = "\x1b[1;31m";
constexpr std::string_view HIGHLIGHT_OFF = "\x1b[0m";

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
    for (const match_span& span : *spans) {
        at = escape(at, text.substr(done, span.start - done));
        at = put_bytes(at, HIGHLIGHT_ON);
        at = escape(at, text.substr(span.start, span.end - span.start));
        at = put_bytes(at, HIGHLIGHT_OFF);
        done = span.end;
    }
    return escape(at, text.substr(done));
}

// The cat form's escaping on a terminal: the control characters the human
// form escapes (C0, C1, DEL), but LF and TAB, which stay.
char* write_cat_escaped(char* at, std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
                at = write_hex_escape(at, c);
            } else {
                *at++ = static_cast<char>(c);
            }
            ++p;
            continue;
        }
        size_t length = utf8_sequence_length(p, end);
        std::string_view sequence(reinterpret_cast<const char*>(p), length);
        if (length > 0 && !is_c1_sequence(sequence)) {
            at = put_bytes(at, sequence);
            p += length;
        } else if (length > 0) {
            for (size_t i = 0; i < length; ++i) at = write_hex_escape(at, *p++);
        } else {
            // A byte that is no UTF-8 stays, but for one a terminal reads as C1.
            if (c <= 0x9f) {
                at = write_hex_escape(at, c);
            } else {
                *at++ = static_cast<char>(c);
            }
            ++p;
        }
    }
    return at;
}

// Time, module and file, up to the text.
size_t human_head_bound(const record_out& record) {
    return LOCAL_TIME_TEXT_MAX + 20 + HUMAN_ESCAPED_MAX * (record.module.size() + record.file.size());
}

// The record's time in the short form asked for: short-iso with its UTC
// offset where the store's zone is known (else the wall-clock time alone),
// short-precise with the microseconds (the store's times are whole
// seconds).
char* write_short_time(char* at, const record_out& record) {
    const time_frame* frame = record.frame;
    if (record.form == output_form::short_iso) {
        if (frame && frame->zone_known) {
            int32_t offset = 0;
            int64_t instant = instant_of(record.entry->time, &offset);
            return write_iso_instant(at, instant, offset, frame->utc);
        }
        char* start = at;
        at += format_local_seconds(record.entry->time, at);
        char* space = static_cast<char*>(memchr(start, ' ', static_cast<size_t>(at - start)));
        if (space) *space = 'T';
        return at;
    }
    at += format_local_seconds(shown_time(record), at);
    if (record.form == output_form::short_precise) at = put_bytes(at, ".000000");
    return at;
}

char* write_human_head(char* at, const record_out& record) {
    at = write_short_time(at, record);
    if (record.entry->source != time_source::header) *at++ = '~';
    *at++ = ' ';
    at = write_escaped_name(at, record.module);
    *at++ = ' ';
    at = write_escaped_name(at, record.file);
    return put_bytes(at, "  ");
}

char* write_human_tail(char* at, const record_out& record) {
    if (record.entry->view.cut) at = put_bytes(at, CUT_MARK);
    *at++ = '\n';
    return at;
}

void write_human_record(output& out, const record_out& record) {
    std::string_view text = record.entry->view.text;
    // Highlights are for a terminal, where a record this large is rare:
    // one piece then.
    if (text.size() < LARGE_TEXT || record.highlights) {
        out.commit(write_human(out.room(human_bound(record)), record));
        return;
    }
    out.commit(write_human_head(out.room(human_head_bound(record)), record));
    if (!write_in_pieces(out, text, HUMAN_ESCAPED_MAX, write_escaped)) return;
    out.commit(write_human_tail(out.room(CUT_MARK.size() + 1), record));
}

}  // namespace

// "2026-03-01T10:11:12+09:00", or "...Z" for UTC.
char* write_iso_instant(char* at, int64_t instant, int32_t offset, bool utc) {
    char* start = at;
    at += format_local_seconds(instant + (utc ? 0 : offset), at);
    char* space = static_cast<char*>(memchr(start, ' ', static_cast<size_t>(at - start)));
    if (space) *space = 'T';
    if (utc) {
        *at++ = 'Z';
        return at;
    }
    *at++ = offset < 0 ? '-' : '+';
    int32_t magnitude = offset < 0 ? -offset : offset;
    int32_t fields[] = {magnitude / 3600 % 100, magnitude / 60 % 60};
    for (int i = 0; i < 2; ++i) {
        if (i == 1) *at++ = ':';
        *at++ = static_cast<char>('0' + fields[i] / 10);
        *at++ = static_cast<char>('0' + fields[i] % 10);
    }
    return at;
}

bool colour_wanted(bool terminal) {
    const char* no_color = getenv("NO_COLOR");
    if (no_color && *no_color) return false;
    const char* systemd = getenv("SYSTEMD_COLORS");
    if (systemd && *systemd) {
        for (const char* no : {"0", "no", "false", "off", "n", "f"}) {
            if (strcasecmp(systemd, no) == 0) return false;
        }
        return true;
    }
    const char* term = getenv("TERM");
    if (term && strcmp(term, "dumb") == 0) return false;
    return terminal;
}

local_seconds shown_time(const record_out& record) {
    const time_frame* frame = record.frame;
    if (!frame || !frame->utc || !frame->zone_known) return record.entry->time;
    int32_t offset;
    return instant_of(record.entry->time, &offset);
}

size_t human_bound(const record_out& record) {
    return human_head_bound(record) + CUT_MARK.size() + 1 + highlight_bound(record) +
           HUMAN_ESCAPED_MAX * record.entry->view.text.size();
}

char* write_human(char* at, const record_out& record) {
    at = write_human_head(at, record);
    at = write_marked(at, record.entry->view.text, record.highlights, write_escaped);
    return write_human_tail(at, record);
}

size_t cat_bound(const record_out& record) {
    size_t size = record.entry->view.text.size();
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

namespace {

void write_cat_record(output& out, const record_out& record) {
    out.commit(write_cat(out.room(cat_bound(record)), record));
}

struct form_writer {
    output_form form;
    void (*write)(output& out, const record_out& record);
};

const form_writer WRITERS[] = {
    {output_form::short_form, write_human_record},
    {output_form::short_iso, write_human_record},
    {output_form::short_precise, write_human_record},
    {output_form::cat, write_cat_record},
    {output_form::json, write_json_record},
    {output_form::json_pretty, write_json_pretty_record},
};

}  // namespace

void write_record(output& out, output_form form, const record_out& record) {
    record_out in_form = record;
    in_form.form = form;
    for (const form_writer& writer : WRITERS) {
        if (writer.form == form) return writer.write(out, in_form);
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
