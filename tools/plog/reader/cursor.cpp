#include "reader/cursor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <type_traits>

#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"
#include "reader/record_parse.h"

namespace plog {
namespace {

constexpr std::string_view PREFIX = "plog1";

bool is_kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

void append_encoded(std::string* out, std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (is_kept(c)) {
            *out += static_cast<char>(c);
        } else {
            *out += '%';
            *out += hex[c >> 4];
            *out += hex[c & 15];
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!is_kept(static_cast<unsigned char>(text[i]))) return false;
            *out += text[i];
            continue;
        }
        if (text.size() - i < 3) return false;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return !out->empty();
}

template <typename T>
bool read_number(std::string_view text, T* out, int base = 10) {
    if (text.empty()) return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

constexpr size_t HASHED_END = 64;

// Two hex digits for each byte value.
struct hex_pairs {
    char text[512];
    constexpr hex_pairs() : text() {
        const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            text[2 * i] = digits[i >> 4];
            text[2 * i + 1] = digits[i & 15];
        }
    }
};
constexpr hex_pairs HEX_PAIR_TABLE;
constexpr const char* HEX_PAIRS = HEX_PAIR_TABLE.text;

// FNV-1a's step over 8-byte words (in the machine's order: the device and
// the hosts are little-endian alike), then the bytes left: a cursor is
// made for every JSON record, so a word a step. Each step is a bijection,
// so a change in any one word changes the hash. Bytes given in pieces
// whose sizes are multiples of 8 (all but the last) hash as one piece.
constexpr uint64_t HASH_START = 0xcbf29ce484222325ull;

uint64_t hash_on(uint64_t hash, const char* data, size_t size) {
    size_t i = 0;
    for (; size - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, sizeof word);
        hash ^= word;
        hash *= 0x100000001b3ull;
    }
    for (; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t hash_bytes(const char* data, size_t size) { return hash_on(HASH_START, data, size); }

// The hash of a record (h) and of a file's bytes (p): the same step in
// four lanes, a word a lane in turn (32 bytes a round: four independent
// multiplications rather than one chain, for a record's every byte), the
// words and bytes left into the first lane, then the lanes folded by the
// same step. With the other lanes fixed each step and each fold is a
// bijection, so a change in any one word changes the hash. Bytes fed in
// pieces whose sizes are multiples of 32 (all but the last) hash as one.
struct lanes {
    uint64_t lane[4] = {HASH_START, HASH_START + 1, HASH_START + 2, HASH_START + 3};

    void feed(const char* data, size_t size) {
        for (size_t i = 0; size - i >= 32; i += 32) {
            for (int k = 0; k < 4; ++k) {
                uint64_t word;
                memcpy(&word, data + i + 8 * k, sizeof word);
                lane[k] = (lane[k] ^ word) * 0x100000001b3ull;
            }
        }
    }
    // Feeds the last piece, the part of it after its last whole 32 bytes
    // included; the hash.
    uint64_t finish(const char* data, size_t size) {
        feed(data, size);
        size_t whole = size - size % 32;
        uint64_t h = hash_on(lane[0], data + whole, size - whole);
        for (int k = 1; k < 4; ++k) h = (h ^ lane[k]) * 0x100000001b3ull;
        return h;
    }
};

// What an earlier plog's h covered: the record's first and last 64 bytes
// (all of a shorter one).
uint64_t ends_hash(const char* first, const char* last, size_t size) {
    if (size <= 2 * HASHED_END) return hash_bytes(first, size);
    char ends[2 * HASHED_END];
    memcpy(ends, first, HASHED_END);
    memcpy(ends + HASHED_END, last, HASHED_END);
    return hash_bytes(ends, sizeof ends);
}

// Pieces a file's bytes are hashed in: a multiple of 32.
constexpr size_t HASH_PIECE = 64u << 10;

bool read_at(int fd, char* to, size_t size, uint64_t offset) {
    ssize_t n = korvane::retry_eintr([&] { return pread(fd, to, size, static_cast<off_t>(offset)); });
    return n == static_cast<ssize_t>(size);
}

// The hash of `size` bytes of `fd` from `offset` on, and, where wanted,
// their first and last HASHED_END bytes; false when they cannot be read.
bool hash_file_bytes(int fd, uint64_t offset, uint64_t size, uint64_t* hash, char* first,
                     char* last) {
    std::unique_ptr<char[]> piece(new char[HASH_PIECE]);
    lanes state;
    static const char none = 0;
    uint64_t h = state.finish(&none, 0);  // of no bytes
    for (uint64_t done = 0; done < size;) {
        size_t n = size - done < HASH_PIECE ? static_cast<size_t>(size - done) : HASH_PIECE;
        if (!read_at(fd, piece.get(), n, offset + done)) return false;
        if (done + n < size) {
            state.feed(piece.get(), n);
        } else {
            h = state.finish(piece.get(), n);
        }
        if (first && done < HASHED_END) {
            size_t take = std::min<uint64_t>(HASHED_END - done, n);
            memcpy(first + done, piece.get(), take);
        }
        done += n;
        if (last && done > size - std::min<uint64_t>(size, HASHED_END)) {
            // The piece holds (part of) the last HASHED_END bytes.
            uint64_t tail_start = size > HASHED_END ? size - HASHED_END : 0;
            uint64_t piece_start = done - n;
            uint64_t from = std::max(tail_start, piece_start);
            memcpy(last + (from - tail_start), piece.get() + (from - piece_start),
                   static_cast<size_t>(done - from));
        }
    }
    *hash = h;
    return true;
}

}  // namespace

// All of it: a record rewritten in the same second that differs only in
// its middle is a changed record.
uint64_t record_hash(std::string_view bytes) { return lanes().finish(bytes.data(), bytes.size()); }

bool prefix_hash_of(int fd, uint64_t size, uint64_t* hash, uint64_t base) {
    return hash_file_bytes(fd, base, size, hash, nullptr, nullptr);
}

file_identity identity_of(int fd, const struct stat& st) {
    file_identity identity;
    identity.known = true;
    identity.inode = static_cast<uint64_t>(st.st_ino);
    // statx: glibc, and bionic from API level 30; elsewhere the inode alone.
#if defined(STATX_BTIME) && (!defined(__ANDROID__) || __ANDROID_API__ >= 30)
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        identity.has_birth = true;
        identity.birth_ns = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    }
#else
    static_cast<void>(fd);
#endif
    return identity;
}

bool file_holds_cursor(int fd, const cursor& c, uint64_t base, const file_identity* now,
                       identity_rule rule) {
    if (now && now->known && c.identity.known) {
        bool same = now->inode == c.identity.inode &&
                    !(now->has_birth && c.identity.has_birth && now->birth_ns != c.identity.birth_ns);
        if (!same) {
            // A copy made again: the same file when all it held up to the
            // record is the same.
            uint64_t prefix = 0;
            if (rule != identity_rule::bytes || !c.has_prefix ||
                !prefix_hash_of(fd, c.offset + c.length, &prefix, base) || prefix != c.prefix_hash) {
                return false;
            }
        }
    }
    // An earlier plog's cursor, whose hash is of the record's ends, is
    // taken too.
    if (c.length <= 2 * HASHED_END) {
        char bytes[2 * HASHED_END];
        size_t size = static_cast<size_t>(c.length);
        if (!read_at(fd, bytes, size, base + c.offset)) return false;
        return record_hash(std::string_view(bytes, size)) == c.hash || hash_bytes(bytes, size) == c.hash;
    }
    char first[HASHED_END], last[HASHED_END];
    uint64_t hash = 0;
    if (!hash_file_bytes(fd, base + c.offset, c.length, &hash, first, last)) return false;
    return hash == c.hash || ends_hash(first, last, static_cast<size_t>(c.length)) == c.hash;
}

uint64_t resume_offset(int fd, const cursor& c, uint64_t base) {
    uint64_t after = c.offset + c.length;
    if (!c.cut) return after;
    // CR LF, then no time line: the closing CR LF (a header block would
    // start with CR LF and a time line; it is the next record's).
    char next[2 + TIME_TEXT_LENGTH + 2];
    ssize_t n = korvane::retry_eintr(
        [&] { return pread(fd, next, sizeof next, static_cast<off_t>(base + after)); });
    if (n < 2 || next[0] != '\r' || next[1] != '\n') return after;
    bool header = n == static_cast<ssize_t>(sizeof next) &&
                  is_time_text(std::string_view(next + 2, TIME_TEXT_LENGTH)) &&
                  next[2 + TIME_TEXT_LENGTH] == '\r' && next[3 + TIME_TEXT_LENGTH] == '\n';
    return header ? after : after + 2;
}

void format_cursor_file(std::string_view module, std::string_view file, std::string* out) {
    out->assign(PREFIX);
    *out += ";m=";
    append_encoded(out, module);
    *out += ";f=";
    append_encoded(out, file);
}

void append_cursor_identity(const file_identity& identity, std::string* out) {
    if (!identity.known) return;
    *out += ";i=";
    *out += std::to_string(identity.inode);
    if (identity.has_birth) {
        *out += ";b=";
        *out += std::to_string(identity.birth_ns);
    }
}

namespace {

// Two decimal digits for each of 0 to 99.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `value` at `at` (a '-' first when negative), as
// to_chars writes them, two a step; returns the end. May write up to 20
// bytes past it.
template <typename Number>
char* put_decimal(char* at, Number number) {
    uint64_t value = static_cast<uint64_t>(number);
    if constexpr (std::is_signed_v<Number>) {
        if (number < 0) {
            *at++ = '-';
            value = 0 - value;
        }
    }
    char digits[40];
    char* end = digits + 20;
    char* p = end;
    while (value >= 100) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    // A fixed-size copy (no call); the bytes past the digits are overwritten
    // by what follows or lie past the end.
    memcpy(at, p, 20);
    return at + (end - p);
}

}  // namespace

char* write_cursor_place(char* at, uint64_t offset, uint64_t length, uint64_t hash,
                         local_seconds time, time_source source, bool cut) {
    auto put_key = [&](char key) {
        *at++ = ';';
        *at++ = key;
        *at++ = '=';
    };
    put_key('o');
    at = put_decimal(at, offset);
    put_key('n');
    at = put_decimal(at, length);
    put_key('h');
    // The digits without leading zeros, as to_chars gives them: all
    // sixteen, a byte a step, then the significant ones.
    char hex[32];
    for (int byte = 0; byte < 8; ++byte) {
        memcpy(hex + 14 - 2 * byte, HEX_PAIRS + 2 * ((hash >> (8 * byte)) & 0xff), 2);
    }
    size_t digits = hash == 0 ? 1 : static_cast<size_t>(67 - __builtin_clzll(hash)) / 4;
    memcpy(at, hex + 16 - digits, 16);
    at += digits;
    put_key('t');
    at = put_decimal(at, time);
    put_key('s');
    *at++ = static_cast<char>('0' + static_cast<unsigned>(source));
    if (cut) {
        put_key('c');
        *at++ = '1';
    }
    return at;
}

void append_cursor_place(uint64_t offset, uint64_t length, uint64_t hash, local_seconds time,
                         time_source source, bool cut, std::string* out) {
    char text[CURSOR_PLACE_MAX];
    char* end = write_cursor_place(text, offset, length, hash, time, source, cut);
    out->append(text, static_cast<size_t>(end - text));
}

void format_cursor(const cursor& c, std::string* out) {
    format_cursor_file(c.module, c.file, out);
    append_cursor_place(c.offset, c.length, c.hash, c.time, c.source, c.cut, out);
    append_cursor_identity(c.identity, out);
    if (c.has_prefix) {
        char hex[24];
        auto result = std::to_chars(hex, hex + sizeof hex, c.prefix_hash, 16);
        *out += ";p=";
        out->append(hex, static_cast<size_t>(result.ptr - hex));
    }
}

bool parse_cursor(std::string_view text, cursor* out) {
    *out = cursor{};
    if (text.substr(0, PREFIX.size()) != PREFIX) return false;
    text.remove_prefix(PREFIX.size());
    unsigned seen = 0;
    while (!text.empty()) {
        if (text[0] != ';' || text.size() < 3 || text[2] != '=') return false;
        char key = text[1];
        text.remove_prefix(3);
        size_t end = text.find(';');
        std::string_view value = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        bool ok = false;
        unsigned bit = 0;
        switch (key) {
            case 'm': ok = decode(value, &out->module); bit = 1; break;
            case 'f': ok = decode(value, &out->file); bit = 2; break;
            case 'o': ok = read_number(value, &out->offset); bit = 4; break;
            case 'n': ok = read_number(value, &out->length) && out->length > 0; bit = 8; break;
            case 'h': ok = read_number(value, &out->hash, 16); bit = 16; break;
            case 't': ok = read_number(value, &out->time); bit = 32; break;
            case 'i':
                ok = read_number(value, &out->identity.inode);
                out->identity.known = ok;
                bit = 128;
                break;
            case 'b':
                ok = read_number(value, &out->identity.birth_ns);
                out->identity.has_birth = ok;
                bit = 256;
                break;
            case 'c': ok = value == "1"; out->cut = ok; bit = 512; break;
            case 'p':
                ok = read_number(value, &out->prefix_hash, 16);
                out->has_prefix = ok;
                bit = 1024;
                break;
            case 's': {
                unsigned source = 0;
                ok = read_number(value, &source) && source <= static_cast<unsigned>(time_source::arrival);
                out->source = static_cast<time_source>(source);
                bit = 64;
                break;
            }
            default: return false;
        }
        if (!ok || (seen & bit)) return false;
        seen |= bit;
    }
    // The identity is optional (cursors of bundles, of earlier plogs); a
    // birth time only comes with an inode.
    return (seen & 127) == 127 && (!(seen & 256) || (seen & 128));
}

bool comes_after(const cursor& c, std::string_view module, std::string_view file, uint64_t offset,
                 local_seconds time) {
    if (module == c.module && file == c.file) return offset > c.offset;
    if (time != c.time) return time > c.time;
    if (module != c.module) return module > std::string_view(c.module);
    return file > std::string_view(c.file);
}

bool read_cursor_file(const char* path, std::vector<cursor>* cursors, std::string* problem) {
    cursors->clear();
    korvane::unique_fd fd(korvane::retry_eintr([&] { return open(path, O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) {
        if (errno == ENOENT) return true;
        *problem = std::string(path) + " cannot be read: " + strerror(errno);
        return false;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = korvane::retry_eintr([&] { return read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) {
            *problem = std::string(path) + " cannot be read: " + strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > (64u << 20)) {
            *problem = std::string(path) + " is too large to be a cursor file";
            return false;
        }
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        cursor c;
        if (!parse_cursor(line, &c)) {
            *problem = std::string(path) + " holds a line that is no cursor: " + std::string(line);
            return false;
        }
        cursors->push_back(std::move(c));
    }
    return true;
}

bool write_cursor_file(const char* path, const std::vector<cursor>& cursors, std::string* problem) {
    std::string text, line;
    for (const cursor& c : cursors) {
        format_cursor(c, &line);
        text += line;
        text += '\n';
    }
    // A name of its own beside F (mkstemp's), so that two collectors of
    // one F never write or rename each other's file.
    std::string temporary = std::string(path) + ".XXXXXX";
    korvane::unique_fd fd(korvane::retry_eintr([&] { return mkostemp(&temporary[0], O_CLOEXEC); }));
    if (!fd.valid()) {
        *problem = std::string(path) + ".XXXXXX cannot be made: " + strerror(errno);
        return false;
    }
    // mkstemp makes it 0600; a cursor file is made as open(2) would (0644
    // less the umask).
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd.get(), 0644 & ~mask);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = korvane::retry_eintr(
            [&] { return write(fd.get(), text.data() + done, text.size() - done); });
        if (n < 0) {
            *problem = temporary + " cannot be written: " + strerror(errno);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0 || rename(temporary.c_str(), path) != 0) {
        *problem = std::string(path) + " cannot be replaced: " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace plog
