/*
 * Builds record texts that carry their own identity, length and payload checksum, and finds them
 * again in the bytes of record files. A census reads each regular file of a directory whole,
 * splits the bytes into framed records, then checks each text by itself. The splitting knows
 * nothing of the tags, so a foreign text can pass it and fail only in the second step. Problems
 * from both steps end up in the census's one list.
 */
#include "support/tagged_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane_test {
namespace {

constexpr char PAYLOAD_CHARS[] = "abcdefghijklmnopqrstuvwxyz0123456789 .,-=/";

uint32_t fnv1a(const char* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        // The cast keeps a byte above 0x7f from being sign-extended where char is signed, which
        // would flip the upper 24 bits of the hash.
        h ^= static_cast<unsigned char>(data[i]);
        h *= 16777619u;
    }
    return h;
}

// Reads a decimal field ending in ':' at `pos`; false when there is none.
bool read_field(const std::string& text, size_t* pos, uint64_t* value) {
    size_t start = *pos;
    uint64_t v = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        v = v * 10 + static_cast<uint64_t>(text[*pos] - '0');
        // Tested after each digit, so v is at most 4294967295 before the next multiplication and
        // cannot wrap in 64 bits. 4294967296 is refused. On failure `pos` may be left inside the
        // field.
        if (v > UINT32_MAX) return false;
        ++*pos;
    }
    if (*pos == start || *pos >= text.size() || text[*pos] != ':') return false;
    ++*pos;
    *value = v;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD HH:MM:SS"
bool is_header_time(const std::string& s) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    if (s.size() != sizeof shape - 1) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i]) return false;
    }
    return true;
}

std::string shown(const std::string& bytes, size_t pos) {
    std::string out;
    // The limit is on the output, and an escape adds two characters, so a result of 47 can still
    // grow to 49.
    for (size_t i = pos; i < bytes.size() && out.size() < 48; ++i) {
        char c = bytes[i];
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string make_tagged_record(uint32_t writer, uint32_t sequence, size_t length) {
    // xorshift from the identity, so the payload is reproducible.
    uint64_t state = (static_cast<uint64_t>(writer) << 32 | sequence) * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Tries each width for the length field until the total has that many digits. For writer 1,
    // sequence 2 the fixed part is 15 bytes: a length of 100 fails at widths 1 and 2 and fits at
    // 3, leaving 82 bytes of payload. A length of 10 is too short, so width 2 gives 18 bytes with
    // one byte of payload.
    for (int width = 1;; ++width) {
        // The length field's own width changes the payload's length.
        char head[64];
        std::string fields = "R" + std::to_string(writer) + ":" + std::to_string(sequence) + ":";
        size_t fixed = fields.size() + 1 + 8 + 1;  // ":" after length, checksum, ":"
        size_t total = length > fixed + static_cast<size_t>(width) + 1
                           ? length
                           : fixed + static_cast<size_t>(width) + 1;
        if (std::to_string(total).size() != static_cast<size_t>(width)) continue;
        std::string payload(total - fixed - static_cast<size_t>(width), ' ');
        for (char& c : payload) c = PAYLOAD_CHARS[next() % (sizeof PAYLOAD_CHARS - 1)];
        snprintf(head, sizeof head, "%zu:%08x:", total, fnv1a(payload.data(), payload.size()));
        return fields + head + payload;
    }
}

bool read_tagged_record(const std::string& text, record_id* id) {
    if (text.empty() || text[0] != 'R') return false;
    size_t pos = 1;
    uint64_t writer, sequence, length;
    if (!read_field(text, &pos, &writer) || !read_field(text, &pos, &sequence) ||
        !read_field(text, &pos, &length)) {
        return false;
    }
    // The bound on pos + 9 comes before the read of text[pos + 8]. An empty payload still passes
    // it, with the text ending right after the colon.
    if (length != text.size() || pos + 9 > text.size() || text[pos + 8] != ':') return false;
    char* end = nullptr;
    std::string hex = text.substr(pos, 8);
    unsigned long sum = strtoul(hex.c_str(), &end, 16);
    // strtoul stops at the first character that is no hex digit, so a stop before the eighth means
    // a damaged checksum.
    if (end != hex.c_str() + 8) return false;
    size_t payload = pos + 9;
    if (fnv1a(text.data() + payload, text.size() - payload) != sum) return false;
    id->writer = static_cast<uint32_t>(writer);
    id->sequence = static_cast<uint32_t>(sequence);
    return true;
}

record_file_scan scan_record_file(const std::string& bytes) {
    record_file_scan scan;
    size_t pos = 0;
    auto problem = [&](size_t at, const std::string& what) {
        scan.problems.push_back("at " + std::to_string(at) + ": " + what + ": \"" +
                                shown(bytes, at) + "\"");
    };
    while (pos < bytes.size()) {
        size_t start = pos;
        bool header = false;
        // A CR LF where a record should begin announces a header block. In CR LF, a 19-character
        // time, CR LF, "1", CR LF, "abc", CR LF, time_end is 21 and version_end 24, so the text
        // starts at 26.
        if (bytes.compare(pos, 2, "\r\n") == 0) {
            // CR LF time CR LF version CR LF
            size_t time_end = bytes.find("\r\n", pos + 2);
            size_t version_end =
                time_end == std::string::npos ? time_end : bytes.find("\r\n", time_end + 2);
            // version_end is tested first because it is npos whenever time_end is, and the substr
            // after it needs a real time_end. The last test refuses an empty version.
            if (version_end == std::string::npos ||
                !is_header_time(bytes.substr(pos + 2, time_end - pos - 2)) ||
                version_end == time_end + 2) {
                problem(start, "not a header block");
                // Resynchronise behind the next line end.
                size_t next = bytes.find("\r\n", pos + 2);
                // The search started behind the CR LF at pos, so each failed header moves the scan
                // on and the loop ends.
                pos = next == std::string::npos ? bytes.size() : next + 2;
                continue;
            }
            header = true;
            pos = version_end + 2;
        }
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) {
            problem(start, "no CR LF at the end of the file");
            break;
        }
        if (end == pos) {
            // Reached only behind a header block, since a CR LF without one is itself taken for
            // the start of a header.
            problem(start, "empty record");
        } else {
            scan.records.push_back({bytes.substr(pos, end - pos), header});
        }
        pos = end + 2;
    }
    return scan;
}

void record_census::add_file(const std::string& bytes, const std::string& where) {
    record_file_scan scan = scan_record_file(bytes);
    for (const std::string& p : scan.problems) problems.push_back(where + " " + p);
    for (const stored_record& r : scan.records) {
        record_id id;
        if (read_tagged_record(r.text, &id)) {
            // A new key starts at 0. A record stored twice is no problem here: it shows as a count
            // of 2, for the test to judge.
            ++stored[{id.writer, id.sequence}];
        } else {
            problems.push_back(where + ": not a whole record: " + r.text.substr(0, 60));
        }
    }
}

void record_census::add_dir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a record file is not counted again, and a
        // named pipe is passed over before open could block on it.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        add_file(read_fd(fd), path);
        close(fd);
    }
    closedir(d);
}

int record_census::count(uint32_t writer, uint32_t sequence) const {
    auto found = stored.find({writer, sequence});
    return found == stored.end() ? 0 : found->second;
}

// pread leaves the descriptor's own offset where it was. A read error ends the loop like the end
// of the file, so the result may then be short.
std::string read_fd(int fd) {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

}  // namespace korvane_test
