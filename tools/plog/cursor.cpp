/*
 * Turns the place of a record into one line of text and back, and tests whether a file still holds
 * that record. The text is built in three steps, the file's names, the record's place and the
 * file's identity, and parse_cursor reads what they write. record_hash and file_holds_cursor must
 * pick the same bytes of a record, or a saved cursor would never match its file. A cursor file is
 * a list of such lines, read whole and replaced whole.
 */
#include "cursor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <charconv>

#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

namespace plog {
namespace {

constexpr std::string_view PREFIX = "plog1";

// The set leaves out '%', ';', '=' and line breaks, so an encoded name cannot end a field or a
// line early. Plain ranges keep the answer independent of the locale, which isalnum would not.
bool is_kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// "a b" becomes "a%20b". The loop variable is unsigned so that a byte from 0x80 up still gives
// digit indexes 0 to 15; a signed char would give negative ones.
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

// Strict: a byte that append_encoded would have escaped is refused when it stands bare, and so is
// an empty name. On failure `out` may hold the part decoded so far.
bool decode(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!is_kept(static_cast<unsigned char>(text[i]))) return false;
            *out += text[i];
            continue;
        }
        // The '%' and its two digits must all lie inside the text before they are read.
        if (text.size() - i < 3) return false;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step skips the '%'.
        i += 2;
    }
    return !out->empty();
}

// The whole text must be the number: "12x" stops short of the end and fails, and a value too large
// for T fails through the error code. from_chars also refuses leading blanks, a plus sign and an
// "0x" prefix.
template <typename T>
bool read_number(std::string_view text, T* out, int base = 10) {
    if (text.empty()) return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Bytes hashed from each end of a record. A different value would make saved cursors of longer
// records stop matching.
constexpr size_t HASHED_END = 64;

// FNV-1a's step over 8-byte words (in the machine's order: the device and
// the hosts are little-endian alike), then the bytes left: a cursor is
// made for every JSON record, so a word a step. Each step is a bijection,
// so a change in any one word changes the hash.
uint64_t hash_bytes(const char* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    size_t i = 0;
    for (; size - i >= 8; i += 8) {
        uint64_t word;
        // Copied because a record may start at any address, and a direct 8-byte read needs an
        // aligned one.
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

}  // namespace

// The ends only: the ends of a record tell rewrites apart as well as all of
// it does, at a bounded cost.
uint64_t record_hash(std::string_view bytes) {
    // Up to 128 bytes the two ends would overlap or meet, so the record is hashed in one run. Of a
    // 200-byte record, bytes 0 to 63 and 136 to 199 are taken.
    if (bytes.size() <= 2 * HASHED_END) return hash_bytes(bytes.data(), bytes.size());
    char ends[2 * HASHED_END];
    memcpy(ends, bytes.data(), HASHED_END);
    memcpy(ends + HASHED_END, bytes.data() + bytes.size() - HASHED_END, HASHED_END);
    return hash_bytes(ends, sizeof ends);
}

file_identity identity_of(int fd, const struct stat& st) {
    file_identity identity;
    identity.known = true;
    identity.inode = static_cast<uint64_t>(st.st_ino);
    // statx: glibc, and bionic from API level 30; elsewhere the inode alone.
#if defined(STATX_BTIME) && (!defined(__ANDROID__) || __ANDROID_API__ >= 30)
    struct statx sx;
    // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so a rename in
    // between cannot mix two files. The mask is tested because statx can succeed on a file system
    // that keeps no birth time.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        identity.has_birth = true;
        identity.birth_ns = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    }
#else
    static_cast<void>(fd);
#endif
    return identity;
}

bool file_holds_cursor(int fd, const cursor& c, uint64_t base, const file_identity* now) {
    // Identities can only rule a file out, and do so without reading it. Where either side is
    // unknown, or when they agree, the bytes decide.
    if (now && now->known && c.identity.known) {
        if (now->inode != c.identity.inode) return false;
        if (now->has_birth && c.identity.has_birth && now->birth_ns != c.identity.birth_ns) {
            return false;
        }
    }
    char buffer[2 * HASHED_END];
    auto read_at = [&](char* to, size_t size, uint64_t offset) {
        // pread leaves the descriptor's file position alone. Fewer bytes than asked for count as a
        // mismatch, which is how a file cut shorter than the cursor's record is recognised.
        ssize_t n = korvane::retry_eintr([&] { return pread(fd, to, size, static_cast<off_t>(base + offset)); });
        return n == static_cast<ssize_t>(size);
    };
    size_t kept;
    // The same split as in record_hash; the two have to change together.
    if (c.length <= 2 * HASHED_END) {
        kept = static_cast<size_t>(c.length);
        if (!read_at(buffer, kept, c.offset)) return false;
    } else {
        kept = 2 * HASHED_END;
        if (!read_at(buffer, HASHED_END, c.offset) ||
            !read_at(buffer + HASHED_END, HASHED_END, c.offset + c.length - HASHED_END)) {
            return false;
        }
    }
    return hash_bytes(buffer, kept) == c.hash;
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

void append_cursor_place(uint64_t offset, uint64_t length, uint64_t hash, local_seconds time,
                         time_source source, std::string* out) {
    // Large enough for the longest values: five keys of 3 characters, 20 digits each for offset,
    // length and a 64-bit time, 16 for the hash and 10 for the source make 101.
    char text[128];
    char* at = text;
    auto put = [&](const char* key, auto value, int base) {
        for (const char* k = key; *k; ++k) *at++ = *k;
        at = std::to_chars(at, text + sizeof text, value, base).ptr;
    };
    put(";o=", offset, 10);
    put(";n=", length, 10);
    static const char hex[] = "0123456789abcdef";
    for (const char* k = ";h="; *k; ++k) *at++ = *k;
    // The digits without leading zeros, as to_chars gives them.
    int digit = 15;
    while (digit > 0 && ((hash >> (4 * digit)) & 15) == 0) --digit;
    // The search for the first digit stops at 0, so a zero hash still prints "0", which
    // parse_cursor needs, as it refuses an empty number.
    for (; digit >= 0; --digit) *at++ = hex[(hash >> (4 * digit)) & 15];
    put(";t=", time, 10);
    put(";s=", static_cast<unsigned>(source), 10);
    out->append(text, static_cast<size_t>(at - text));
}

void format_cursor(const cursor& c, std::string* out) {
    format_cursor_file(c.module, c.file, out);
    append_cursor_place(c.offset, c.length, c.hash, c.time, c.source, out);
    append_cursor_identity(c.identity, out);
}

bool parse_cursor(std::string_view text, cursor* out) {
    *out = cursor{};
    if (text.substr(0, PREFIX.size()) != PREFIX) return false;
    text.remove_prefix(PREFIX.size());
    // One bit per field. The seven required ones, 1 to 64, add up to 127; 128 is the inode and 256
    // the birth time. Only the set is checked, so the fields may come in any order.
    unsigned seen = 0;
    while (!text.empty()) {
        if (text[0] != ';' || text.size() < 3 || text[2] != '=') return false;
        char key = text[1];
        text.remove_prefix(3);
        size_t end = text.find(';');
        std::string_view value = text.substr(0, end);
        // The ';' stays in the text, as the next round expects to start on it.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        bool ok = false;
        unsigned bit = 0;
        switch (key) {
            case 'm': ok = decode(value, &out->module); bit = 1; break;
            case 'f': ok = decode(value, &out->file); bit = 2; break;
            case 'o': ok = read_number(value, &out->offset); bit = 4; break;
            // A record of no bytes would match any file, so length 0 is refused.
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
            case 's': {
                unsigned source = 0;
                ok = read_number(value, &source) && source <= static_cast<unsigned>(time_source::arrival);
                out->source = static_cast<time_source>(source);
                bit = 64;
                break;
            }
            default: return false;
        }
        // A field given twice is refused too: in ";o=1;o=2" the second finds bit 4 already set.
        if (!ok || (seen & bit)) return false;
        seen |= bit;
    }
    // The identity is optional (cursors of bundles, of earlier plogs); a
    // birth time only comes with an inode.
    return (seen & 127) == 127 && (!(seen & 256) || (seen & 128));
}

bool comes_after(const cursor& c, std::string_view module, std::string_view file, uint64_t offset,
                 local_seconds time) {
    // Within the cursor's own file the time is ignored: after offset 4096, a record at 5000 comes
    // later even if its time is earlier.
    if (module == c.module && file == c.file) return offset > c.offset;
    if (time != c.time) return time > c.time;
    if (module != c.module) return module > std::string_view(c.module);
    return file > std::string_view(c.file);
}

bool read_cursor_file(const char* path, std::vector<cursor>* cursors, std::string* problem) {
    cursors->clear();
    korvane::unique_fd fd(korvane::retry_eintr([&] { return open(path, O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid()) {
        // No file yet is the normal state of a collector's first run.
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
        // 64 MiB. The test sits inside the loop so that a wrong path cannot fill the memory first.
        if (text.size() > (64u << 20)) {
            *problem = std::string(path) + " is too large to be a cursor file";
            return false;
        }
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its line break.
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
    std::string temporary = std::string(path) + ".new";
    korvane::unique_fd fd(korvane::retry_eintr([&] {
        // O_TRUNC clears what a stopped run left under this name, and O_NOFOLLOW makes the open
        // fail if the name is a symbolic link.
        return open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!fd.valid()) {
        *problem = temporary + " cannot be written: " + strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from where it stopped.
    while (done < text.size()) {
        ssize_t n = korvane::retry_eintr(
            [&] { return write(fd.get(), text.data() + done, text.size() - done); });
        if (n < 0) {
            *problem = temporary + " cannot be written: " + strerror(errno);
            // Comes after the message is built, since unlink may change errno.
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The order matters: renamed before its data is on disk, the file could be found empty or cut
    // under the final name after a power loss.
    if (fsync(fd.get()) != 0 || rename(temporary.c_str(), path) != 0) {
        *problem = std::string(path) + " cannot be replaced: " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace plog
