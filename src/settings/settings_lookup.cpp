// The lookup walks the document with expat and keeps, for the last element
// whose attributes carry the key, the first piece of character data that
// follows it:
//
//   <string name="file_size">5</string>     -> "5"
//   <int name="file_size" value="5" />      -> the next text anywhere,
//                                              usually the line break
//
// Expat hands text over in pieces: at line breaks, at entity references and
// wherever a read buffer ends. The first two end the captured value; a
// piece cut only by the end of a read buffer is joined with its
// continuation, so a value never depends on where the file's 8192-byte
// reads happen to fall.
#include "settings/settings_lookup.h"

#include <expat.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "paths.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"
#include "settings/settings_value.h"

namespace korvane {
namespace {

constexpr size_t KEY_CAPACITY = 256;
constexpr size_t VALUE_MAX = 256;
constexpr size_t READ_SIZE = 8192;
// A piece may stop short of a read buffer's end by a partly read UTF-8
// character.
constexpr XML_Index MAX_HELD_BACK = 3;

struct lookup_state {
    pthread_mutex_t lock;
    char key[KEY_CAPACITY];
    char value[VALUE_MAX + 1];
    unsigned char capturing;

    size_t value_len;
    XML_Parser parser;
    XML_Index fed;          // bytes handed to the parser so far
    XML_Index capture_end;  // just past the captured piece, or -1
    XML_Index capture_fed;  // `fed` when that piece was captured
};

lookup_state g_lookup = {PTHREAD_MUTEX_INITIALIZER, {}, {}, 0, 0, nullptr, 0, -1, 0};

thread_local char t_result[VALUE_MAX + 1];

struct parser_deleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using unique_parser = std::unique_ptr<XML_ParserStruct, parser_deleter>;

class lock_guard {
  public:
    explicit lock_guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~lock_guard() { pthread_mutex_unlock(m_); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

  private:
    pthread_mutex_t* m_;
};

void on_start_element(void* user, const XML_Char* /*name*/, const XML_Char** attrs) {
    lookup_state& st = *static_cast<lookup_state*>(user);
    for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2) {
        if (strcmp(attrs[i + 1], st.key) == 0) {
            st.capturing = 1;
            return;
        }
    }
}

// True when the piece starts where the captured one ended and that one was
// cut by the end of a read buffer, not by the document.
bool continues_capture(const lookup_state& st, const XML_Char* s, int len) {
    if (st.capture_end < 0 || st.capture_fed - st.capture_end > MAX_HELD_BACK) return false;
    if (XML_GetCurrentByteIndex(st.parser) != st.capture_end) return false;
    return XML_GetCurrentByteCount(st.parser) == len && s[0] != '\n';
}

void on_char_data(void* user, const XML_Char* s, int len) {
    lookup_state& st = *static_cast<lookup_state*>(user);
    if (len <= 0) return;
    size_t n = static_cast<size_t>(len);
    if (st.capturing == 1) {
        if (n > VALUE_MAX) n = VALUE_MAX;
        memcpy(st.value, s, n);
        st.value[n] = '\0';
        st.value_len = n;
        st.capturing = 0;
    } else if (continues_capture(st, s, len)) {
        if (n > VALUE_MAX - st.value_len) n = VALUE_MAX - st.value_len;
        memcpy(st.value + st.value_len, s, n);
        st.value_len += n;
        st.value[st.value_len] = '\0';
    } else {
        st.capture_end = -1;
        return;
    }
    // Only text that is its own source (no reference, no line-end
    // normalisation) can continue in the next buffer.
    bool plain = XML_GetCurrentByteCount(st.parser) == len;
    st.capture_end = plain ? XML_GetCurrentByteIndex(st.parser) + len : -1;
    st.capture_fed = st.fed;
}

// Opens the settings file; `size` is its size when opened.
unique_fd open_settings(const char* path, off_t* size) {
    const char* chosen = access(system_settings_path(), R_OK) == 0 ? system_settings_path() : path;
    // Non-blocking, so a FIFO planted in place of the file cannot hang
    // the caller; only a regular file is read.
    unique_fd fd(retry_eintr([&] { return open(chosen, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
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

// Parses the whole file; false on a read error or malformed XML.
bool parse_file(lookup_state& st, int fd, off_t size) {
    char buf[READ_SIZE];
    for (;;) {
        ssize_t n = read_piece(fd, buf, sizeof buf, size - st.fed);
        if (n < 0) return false;
        bool last = static_cast<size_t>(n) < sizeof buf;
        st.fed += n;
        if (XML_Parse(st.parser, buf, static_cast<int>(n), last) == XML_STATUS_ERROR) {
            printf("%s at line %lu\n", XML_ErrorString(XML_GetErrorCode(st.parser)),
                   static_cast<unsigned long>(XML_GetCurrentLineNumber(st.parser)));
            fflush(stdout);
            return false;
        }
        if (last) return true;
    }
}

}  // namespace

const char* parse_xml(const char* path, const char* key) {
    if (!path || !key) return nullptr;
    if (strlen(key) >= KEY_CAPACITY) {
        printf("the param key: %s is long than %d\n", key, static_cast<int>(KEY_CAPACITY - 1));
        fflush(stdout);
        return nullptr;
    }

    lookup_state& st = g_lookup;
    lock_guard hold(&st.lock);
    memset(st.key, 0, sizeof st.key);
    memset(st.value, 0, sizeof st.value);
    st.capturing = 0;
    st.value_len = 0;
    st.fed = 0;
    st.capture_end = -1;
    st.capture_fed = 0;
    memcpy(st.key, key, strlen(key));

    unique_parser parser(XML_ParserCreate(nullptr));
    if (!parser) return nullptr;
    st.parser = parser.get();
    XML_SetUserData(parser.get(), &st);
    XML_SetElementHandler(parser.get(), on_start_element, nullptr);
    XML_SetCharacterDataHandler(parser.get(), on_char_data);

    off_t size = 0;
    unique_fd file = open_settings(path, &size);
    bool parsed = file.valid() && parse_file(st, file.get(), size);
    st.parser = nullptr;
    if (!parsed) return nullptr;

    memcpy(t_result, st.value, st.value_len + 1);
    return t_result;
}

int needed_collection(const char* key) {
    const char* value = parse_xml(app_settings_path(), key);
    if (!value) return -1;
    return read_decimal(value) != 0 ? 1 : 0;
}

}  // namespace korvane
