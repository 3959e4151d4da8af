// The lookup walks the document with expat and keeps, for the last element
// whose attributes carry the key, the first piece of character data that
// follows it:
//
//   <string name="file_size">5</string>     -> "5"
//   <int name="file_size" value="5" />      -> the next text anywhere,
//                                              usually the line break
//
// Expat hands text over in pieces: a line break is a piece of its own, an
// entity or character reference is one, and a run of plain text is cut
// wherever a read buffer ends. The first two end the captured value; a run
// cut only by the end of a read buffer is joined with its continuation, so
// a value is exactly what a parse of the whole document in one piece gives,
// wherever the file's 8192-byte reads happen to fall.
//
// One lookup can answer several keys from the same walk (the quota pass
// reads both size settings so); each key is captured by the same rules as
// if it were looked up alone.
#include "settings/settings_lookup.h"

#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "messages.h"
#include "paths.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"
#include "settings/lookup_messages.h"
#include "settings/parser_arena.h"
#include "settings/parser_salt.h"
#include "settings/result_buffers.h"
#include "settings/settings_value.h"

namespace korvane {
namespace {

constexpr size_t READ_SIZE = 8192;
// A run may stop short of a read buffer's end by a partly read UTF-8
// character (or a carriage return whose line feed may follow).
constexpr XML_Index MAX_HELD_BACK = 3;

// The real settings file is two levels deep (map, entries); a document
// nested deeper than this is taken as malformed, so that its parse stops
// before the parser's element stack grows with it.
constexpr int MAX_ELEMENT_DEPTH = 16;

struct key_capture {
    setting_query* query;
    size_t value_len;
    unsigned char capturing;  // 1 while the next character data is the value
    XML_Index capture_end;    // source end of a captured run a read buffer cut, or -1
};

// The fields of one lookup call.
struct lookup_state {
    XML_Parser parser;
    XML_Index fed;  // bytes handed to the parser so far
    key_capture keys[MAX_SETTING_QUERIES];
    size_t count;
    int depth;  // of the element being read
    lookup_messages* messages;
};

struct parser_deleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using unique_parser = std::unique_ptr<XML_ParserStruct, parser_deleter>;

void on_start_element(void* user, const XML_Char* /*name*/, const XML_Char** attrs) {
    lookup_state& st = *static_cast<lookup_state*>(user);
    if (++st.depth > MAX_ELEMENT_DEPTH) {
        XML_StopParser(st.parser, XML_FALSE);
        return;
    }
    for (size_t k = 0; k < st.count; ++k) {
        for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2) {
            if (strcmp(attrs[i + 1], st.keys[k].query->key) == 0) {
                st.keys[k].capturing = 1;
                break;
            }
        }
    }
}

// True for a piece of a plain text run: not a line break and not the text
// of a reference, whose source starts with '&' (in UTF-16 next to a zero
// byte).
bool is_text_run(XML_Parser parser, const XML_Char* s, int len) {
    if (len == 1 && s[0] == '\n') return false;
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(parser, &offset, &size);
    if (!context || offset < 0 || offset >= size) return false;
    if (context[offset] == '&') return false;
    return !(context[offset] == '\0' && offset + 1 < size && context[offset + 1] == '&');
}

void on_end_element(void* user, const XML_Char* /*name*/) {
    --static_cast<lookup_state*>(user)->depth;
}

void append(key_capture& k, const XML_Char* s, size_t n) {
    if (n > SETTINGS_VALUE_MAX - k.value_len) n = SETTINGS_VALUE_MAX - k.value_len;
    memcpy(k.query->value + k.value_len, s, n);
    k.value_len += n;
    k.query->value[k.value_len] = '\0';
}

void on_char_data(void* user, const XML_Char* s, int len) {
    lookup_state& st = *static_cast<lookup_state*>(user);
    if (len <= 0) return;
    // Most text comes while no key waits for its value: nothing to look at.
    bool waiting = false;
    for (size_t i = 0; i < st.count; ++i) {
        waiting = waiting || st.keys[i].capturing == 1 || st.keys[i].capture_end >= 0;
    }
    if (!waiting) return;
    XML_Index start = XML_GetCurrentByteIndex(st.parser);
    XML_Index end = start + XML_GetCurrentByteCount(st.parser);
    bool run = is_text_run(st.parser, s, len);
    // A run that reaches the end of what the parser has been handed may go
    // on in the next read buffer.
    XML_Index continuable_end = run && st.fed - end <= MAX_HELD_BACK ? end : -1;
    for (size_t i = 0; i < st.count; ++i) {
        key_capture& k = st.keys[i];
        if (k.capturing == 1) {
            k.value_len = 0;
            append(k, s, static_cast<size_t>(len));
            k.capturing = 0;
            k.capture_end = continuable_end;
        } else if (run && k.capture_end >= 0 && start == k.capture_end) {
            append(k, s, static_cast<size_t>(len));
            k.capture_end = continuable_end;
        } else {
            k.capture_end = -1;
        }
    }
}

// The system-wide file when it can be opened, else the caller's `path`;
// only a regular file is read. `size` is its size when opened.
unique_fd open_settings(const char* path, off_t* size) {
    // Non-blocking, so a FIFO planted in place of the file cannot hang
    // the caller.
    auto open_for_reading = [](const char* p) {
        return unique_fd(retry_eintr([&] { return open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    };
    // The open itself decides (with the effective user's rights), so the
    // file chosen is one this process can read.
    unique_fd fd = open_for_reading(system_settings_path());
    if (!fd.valid()) {
        int error = fd.error();
        bool absent_or_denied = error == ENOENT || error == ENOTDIR || error == EACCES ||
                                error == EPERM || error == ELOOP;
        if (!absent_or_denied) return unique_fd();
        fd = open_for_reading(path);
    }
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unique_fd();
    *size = st.st_size;
    return fd;
}

// Reads up to `size` bytes; fewer only at the end of the file. `left` is
// what the file held when opened: once that is read, the end is taken as
// reached without asking the kernel again (a file rewritten meanwhile is
// read as it was, or as far as it still goes). -1 on error.
ssize_t read_piece(int fd, char* buf, size_t size, off_t left) {
    if (left >= 0 && static_cast<uint64_t>(left) < size) size = static_cast<size_t>(left);
    size_t got = 0;
    while (got < size) {
        ssize_t n = retry_eintr([&] { return read(fd, buf + got, size - got); });
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Parses the whole file; false on a read error or malformed XML (too deep
// or too large a document included), which is reported once for each key
// looked up. The file is read straight into
// the parser's own buffer, so a lookup needs no read buffer on the
// caller's stack.
bool parse_file(lookup_state& st, int fd, off_t size) {
    for (;;) {
        char* buf = static_cast<char*>(XML_GetBuffer(st.parser, static_cast<int>(READ_SIZE)));
        if (!buf) return false;
        ssize_t n = read_piece(fd, buf, READ_SIZE, size - st.fed);
        if (n < 0) return false;
        bool last = static_cast<size_t>(n) < READ_SIZE;
        st.fed += n;
        if (XML_ParseBuffer(st.parser, static_cast<int>(n), last) == XML_STATUS_ERROR) {
            const char* error = XML_ErrorString(XML_GetErrorCode(st.parser));
            unsigned long line = static_cast<unsigned long>(XML_GetCurrentLineNumber(st.parser));
            for (size_t k = 0; k < st.count; ++k) st.messages->xml_error(error, line);
            return false;
        }
        if (last) return true;
    }
}

// Takes the keys that can be looked up; an over-long key is reported and
// left unanswered, without a parse.
void take_keys(lookup_state& st, setting_query* queries, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        setting_query& q = queries[i];
        q.answered = false;
        q.value[0] = '\0';
        if (!q.key) continue;
        if (strlen(q.key) >= SETTINGS_KEY_CAPACITY) {
            st.messages->key_too_long(q.key);
            continue;
        }
        st.keys[st.count++] = key_capture{&q, 0, 0, -1};
    }
}

}  // namespace

namespace {

void parse(const char* path, lookup_state& st) {
    parser_arena memory;
    if (!memory.valid()) return;
    unique_parser parser(XML_ParserCreate_MM(nullptr, parser_arena::memory_suite(), nullptr));
    if (!parser) return;
    XML_SetHashSalt(parser.get(), parser_hash_salt());
    st.parser = parser.get();
    XML_SetUserData(parser.get(), &st);
    XML_SetElementHandler(parser.get(), on_start_element, on_end_element);
    XML_SetCharacterDataHandler(parser.get(), on_char_data);

    off_t size = 0;
    unique_fd file = open_settings(path, &size);
    if (!file.valid() || !parse_file(st, file.get(), size)) return;
    for (size_t k = 0; k < st.count; ++k) st.keys[k].query->answered = true;
}

}  // namespace

void lookup_settings(const char* path, setting_query* queries, size_t count) {
    if (count > MAX_SETTING_QUERIES) count = 0;
    lookup_messages messages;
    lookup_state st = {};
    st.messages = &messages;
    take_keys(st, queries, count);
    if (path && st.count > 0) parse(path, st);
    // With the parser's memory given back: standard output may be slow, or
    // a pipe.
    messages.write_out();
}

const char* parse_xml(const char* path, const char* key) {
    if (!path || !key) return nullptr;
    setting_query query;
    query.key = key;
    lookup_settings(path, &query, 1);
    if (!query.answered) return nullptr;
    char* result = this_threads_result();
    if (!result) return nullptr;
    memcpy(result, query.value, strlen(query.value) + 1);
    return result;
}

int needed_collection(const char* key) {
    const char* value = parse_xml(app_settings_path(), key);
    if (!value) return -1;
    return read_decimal(value) != 0 ? 1 : 0;
}

}  // namespace korvane
