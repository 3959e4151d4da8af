#include "store/record_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "clock.h"
#include "fs/directories.h"
#include "messages.h"
#include "paths.h"
#include "platform/local_time_lock.h"
#include "platform/log.h"
#include "platform/malloced.h"
#include "platform/properties.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"
#include "quota/limits.h"
#include "quota/module_trim.h"
#include "quota/record_context.h"
#include "quota/root_quota.h"
#include "store/free_space.h"
#include "store/latest_file.h"
#include "store/record_format.h"

namespace korvane {
namespace {

constexpr char CR_LF[] = "\r\n";

// The record format converts local time: only under the library's local
// time lock (see local_time_lock.h).
bool new_record_name(char* out, size_t capacity, const char* file_name, int64_t now) {
    local_time_lock converting;
    return format_new_record_name(out, capacity, file_name, now);
}

size_t header_block(char* out, size_t capacity, int64_t now, const char* version) {
    local_time_lock converting;
    return format_header_block(out, capacity, now, version);
}

bool is_valid_request(const char* module, const char* file_name, const char* content) {
    if (!module || !*module || !content || !*content) return false;
    if (strchr(module, '/') || strcmp(module, ".") == 0 || strcmp(module, "..") == 0) {
        return false;
    }
    return !file_name || !strchr(file_name, '/');
}

// The longest path this call may create, LOG_ROOT/module/ plus the longest
// name it starts, must fit the record-path capacity: a path is never cut.
bool fits_record_path(const char* module, const char* file_name) {
    size_t name = NEW_NAME_SUFFIX_LENGTH - 1;  // stamp + ".txt"
    if (file_name && *file_name) name = strlen(file_name) + NEW_NAME_SUFFIX_LENGTH;
    size_t total = strlen(log_root_path()) + 1 + strlen(module) + 1 + name;
    return total < RECORD_PATH_CAPACITY;
}

// The log root as a directory, replacing a regular file that stands in its
// place; the root itself may be reached through a link. Only a root that
// cannot be opened as a directory is worth a status reading.
unique_fd prepare_root() {
    const char* root = log_root_path();
    unique_fd dir = open_dir(AT_FDCWD, root, link_policy::follow);
    if (dir.valid()) {
        fchmod(dir.get(), 0777);
        return dir;
    }
    struct stat st;
    if (errno == ENOTDIR && stat(root, &st) == 0 && S_ISREG(st.st_mode)) unlink(root);
    return ensure_dir(AT_FDCWD, root, root, link_policy::follow);
}

bool was_removed(int dir_fd) {
    struct stat st;
    return fstat(dir_fd, &st) != 0 || st.st_nlink == 0;
}

// Size of `name` in the module directory when it reads as a regular file
// (links followed, as the lookup reads it), else 0.
uint64_t regular_size(int module_fd, const char* name) {
    struct stat st;
    if (fstatat(module_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool has_room(uint64_t text_length, uint64_t current_size, uint64_t file_limit) {
    uint64_t total;
    if (__builtin_add_overflow(text_length, current_size, &total)) return false;
    return total <= file_limit;
}

bool copy_name(char* out, size_t capacity, const char* name) {
    size_t n = strlen(name);
    if (n >= capacity) return false;
    memcpy(out, name, n + 1);
    return true;
}

// What the lookup answers for the prefix on the record's day.
enum class latest_answer {
    none,  // no file of the prefix that day
    fits,  // its latest file, with room for the text: its name is in `out`
    full,  // its latest file, without room
};

latest_answer ask_latest(int module_fd, const char* file_name, uint64_t text_length,
                         const record_context& context, char* out, size_t capacity) {
    malloced_text latest = find_latest_file(module_fd, file_name, context.now);
    if (!latest) return latest_answer::none;
    if (!has_room(text_length, regular_size(module_fd, latest.get()), context.limits.file) ||
        !copy_name(out, capacity, latest.get())) {
        return latest_answer::full;
    }
    return latest_answer::fits;
}

// In append mode with a prefix: the day's latest file of the prefix while
// the text fits into it; when there is none, the bare file `file_name`
// while the text fits into it, else what a second lookup names with room.
// False when a new file is to be started.
bool choose_existing(int module_fd, const char* file_name, uint64_t text_length,
                     const record_context& context, char* out, size_t capacity) {
    switch (ask_latest(module_fd, file_name, text_length, context, out, capacity)) {
        case latest_answer::fits: return true;
        case latest_answer::full: return false;
        case latest_answer::none: break;
    }

    struct stat bare;
    if (fstatat(module_fd, file_name, &bare, 0) != 0 || !S_ISREG(bare.st_mode) ||
        bare.st_size < 1) {
        return false;
    }
    if (has_room(text_length, static_cast<uint64_t>(bare.st_size), context.limits.file)) {
        return copy_name(out, capacity, file_name);
    }
    // Another writer may have started a dated file meanwhile.
    return ask_latest(module_fd, file_name, text_length, context, out, capacity) ==
           latest_answer::fits;
}

// The record file to write, as a name in the module directory; `existing`
// tells an existing file chosen to append to from a new file's name.
bool choose_target(int module_fd, const char* file_name, bool append, uint64_t text_length,
                   const record_context& context, char* out, size_t capacity, bool* existing) {
    *existing = append && file_name && *file_name &&
                choose_existing(module_fd, file_name, text_length, context, out, capacity);
    return *existing || new_record_name(out, capacity, file_name, context.now);
}

// `name` and its shown path in `record_path`; false when the path does not
// fit (it is never cut).
bool name_record_path(const char* module_path, const char* name, char* record_path,
                      size_t capacity) {
    int n = snprintf(record_path, capacity, "%s/%s", module_path, name);
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

// A file another user's writer has only just made is given this long to
// get its mode.
constexpr int MODE_WAIT_MS = 100;

// Truncate mode empties a file of this second's name only when it was
// written in this same second. When local time repeats (the autumn clock
// change, a time zone moved west) the name can belong to a file written an
// hour earlier: that file is kept, and the record is appended to it.
bool is_from_earlier_second(const struct stat& st, int64_t now) { return st.st_mtim.tv_sec < now; }

// Opens the record file without following a link, and accepts only a
// regular file with one link: whatever else was planted under a record
// name in the shared store is left untouched. A file is emptied only once
// it has passed that check. The mode is opened to everyone at once, before
// the first byte: another user's record for the same file must not find it
// closed while this one is written.
unique_fd open_record_file(int module_fd, const char* name, bool append, int64_t now,
                           const char* shown_path) {
    // Always opened for appending: in truncate mode the file is emptied
    // (or, written in an earlier second, kept) after the checks below.
    int flags = O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    unique_fd fd;
    for (int waited_ms = 0;; ++waited_ms) {
        fd = unique_fd(retry_eintr([&] { return openat(module_fd, name, flags, 0777); }));
        if (fd.valid() || errno != EACCES || waited_ms >= MODE_WAIT_MS) break;
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    int err = fd.valid() ? 0 : errno;
    if (!err) {
        struct stat st;
        if (fstat(fd.get(), &st) != 0) {
            err = errno;
        } else if (!S_ISREG(st.st_mode)) {
            err = EINVAL;
        } else if (st.st_nlink != 1) {
            // No link left: another process removed it since the open.
            err = st.st_nlink == 0 ? ENOENT : EMLINK;
        } else {
            if ((st.st_mode & 07777) != 0777) fchmod(fd.get(), 0777);
            if (!append && !is_from_earlier_second(st, now) &&
                retry_eintr([&] { return ftruncate(fd.get(), 0); }) != 0) {
                err = errno;
            }
        }
    }
    if (err) {
        KORVANE_LOG(MSG_OPEN_FILE_FAIL, shown_path, strerror(err));
        errno = err;
        return unique_fd();
    }
    return fd;
}

// A writer killed inside a record (the low-memory killer's SIGKILL) leaves
// the file ending without the record's CR LF. A record appended there would
// read as the rest of the cut one:
//
//   ...\r\nrecord A, cut here                 the cut record
//   ...\r\nrecord A, cut here\r\nrecord B\r\n  B opens with CR LF of its own
//
// A record another writer is appending at this moment shows the same tail
// for a moment (the kernel grows the file page by page), so the tail is
// read, and the record written, under an exclusive flock that every writer
// of the library takes on the file; the kernel drops the lock of a killed
// writer. A lock held longer than APPEND_LOCK_WAIT_US (by a writer
// stopped inside its write, say) is not waited for: the record is then
// written as it is.
constexpr useconds_t APPEND_LOCK_WAIT_US = 100 * 1000;

bool lock_for_append(int fd) {
    useconds_t waited = 0, step = 20;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (waited >= APPEND_LOCK_WAIT_US) return false;
        usleep(step);
        waited += step;
        if (step < 5000) step *= 2;
    }
}

// True when the file holds bytes and does not end in CR LF; `size` is its
// size when looked at. Call it with the append lock held.
bool ends_inside_record(int fd, uint64_t* size) {
    struct stat st;
    *size = 0;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    char tail[2] = {0, 0};
    off_t from = st.st_size >= 2 ? st.st_size - 2 : 0;
    ssize_t n = retry_eintr([&] { return pread(fd, tail, 2, from); });
    if (n < 0) return false;  // unknown: written as before
    return n != 2 || tail[0] != '\r' || tail[1] != '\n';
}

// A record cut by a failed write whose closing CR LF cannot be appended
// either (the disk is full) would leave the file ending inside it, and the
// next record appended there would read as its continuation. The last two
// bytes this call appended are turned into the CR LF instead: they are this
// call's own, wherever other writers' records went meanwhile, and
// overwriting them needs no new space. False when that was not possible.
bool close_in_place(int fd, size_t last_piece) {
    if (last_piece < 2) return false;
    off_t end = lseek(fd, 0, SEEK_CUR);  // after an append: the end of our piece
    int flags = fcntl(fd, F_GETFL);
    if (end < 2 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
    return retry_eintr([&] { return pwrite(fd, CR_LF, 2, end - 2); }) == 2;
}

// Writes the parts of one record with as few write calls as the kernel
// allows, so that writers appending to the same file never interleave
// inside a record. Returns the bytes of part `text_part` stored. After a
// failure the record is still closed with CR LF when that was not written.
size_t write_record(int fd, struct iovec* parts, int count, int text_part) {
    size_t before_text = 0;
    for (int i = 0; i < text_part; ++i) before_text += parts[i].iov_len;
    const size_t text_length = parts[text_part].iov_len;
    size_t text_written = 0;
    size_t done = 0;        // bytes of the record written so far
    size_t last_piece = 0;  // of which the last write call wrote
    int first = 0;
    while (first < count && parts[first].iov_len == 0) ++first;
    while (first < count) {
        ssize_t n = writev(fd, parts + first, count - first);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            KORVANE_LOG(MSG_WRITE_FAIL, strerror(err));
            const struct iovec& end = parts[count - 1];
            if (end.iov_len > 0 &&
                retry_eintr([&] { return write(fd, end.iov_base, end.iov_len); }) < 0 &&
                close_in_place(fd, last_piece)) {
                // The text now ends two bytes earlier, or not at all.
                size_t kept = done - 2 > before_text ? done - 2 - before_text : 0;
                text_written = kept < text_length ? kept : text_length;
            }
            break;
        }
        done += static_cast<size_t>(n);
        last_piece = static_cast<size_t>(n);
        size_t left = static_cast<size_t>(n);
        while (first < count && left >= parts[first].iov_len) {
            if (first == text_part) text_written += parts[first].iov_len;
            left -= parts[first].iov_len;
            parts[first].iov_len = 0;
            ++first;
        }
        if (left > 0) {
            if (first == text_part) text_written += left;
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return text_written;
}

}  // namespace

int write_file(const char* module, const char* file_name, const char* content, int append,
               int with_header) {
    if (!is_valid_request(module, file_name, content)) {
        KORVANE_LOG(MSG_PARAM_INVALID, "write_file");
        return -1;
    }
    if (!fits_record_path(module, file_name)) {
        KORVANE_LOG(MSG_RECORD_PATH_TOO_LONG, log_root_path(), module,
                    file_name ? file_name : "");
        return -1;
    }
    if (!has_free_space()) return -1;

    unique_fd root = prepare_root();
    if (!root.valid()) return -1;
    char module_path[RECORD_PATH_CAPACITY];
    int path_length = snprintf(module_path, sizeof module_path, "%s/%s", log_root_path(), module);
    if (path_length < 0 || static_cast<size_t>(path_length) >= sizeof module_path) return -1;
    unique_fd module_dir = ensure_dir(root.get(), module, module_path, link_policy::no_follow);
    if (!module_dir.valid()) return -1;

    // One clock reading and one set of limits for the whole record.
    const record_context context{clock_now(), reload_limits()};

    // The purge may have taken the very directory this record is for: the
    // record goes into a new one rather than being lost.
    if (enforce_root_quota(context) && was_removed(module_dir.get())) {
        module_dir = ensure_dir(root.get(), module, module_path, link_policy::no_follow);
        if (!module_dir.valid()) return -1;
    }
    trim_module_dir(module_dir.get(), module_path, context);

    const size_t text_length = strlen(content);
    const bool append_mode = append == 1;
    char name[RECORD_PATH_CAPACITY];
    char record_path[RECORD_PATH_CAPACITY];
    bool existing = false;
    if (!choose_target(module_dir.get(), file_name, append_mode, text_length, context, name,
                       sizeof name, &existing) ||
        !name_record_path(module_path, name, record_path, sizeof record_path)) {
        KORVANE_LOG(MSG_RECORD_NAME_TOO_LONG, module_path,
                    file_name ? file_name : "");
        return -1;
    }

    unique_fd file = open_record_file(module_dir.get(), name, append_mode, context.now, record_path);
    // An existing file that is refused for what stands under its name (a
    // link or hard link planted there, say) stays untouched, and the record
    // starts a new file as it would for a full one: otherwise every record
    // of the prefix would be refused for the rest of the day. A name that
    // is gone (the module directory removed meanwhile) fails a new file
    // just the same.
    if (!file.valid() && existing && errno != ENOENT &&
        new_record_name(name, sizeof name, file_name, context.now) &&
        name_record_path(module_path, name, record_path, sizeof record_path)) {
        file = open_record_file(module_dir.get(), name, append_mode, context.now, record_path);
    }
    if (!file.valid()) return -1;

    // The CR LF that closes a cut record counts against the room; without
    // room for it the record starts a new file, as for a full one.
    // The lock is let go explicitly: a child another thread forks
    // meanwhile shares the open file, and would hold it for as long as it
    // lives.
    uint64_t size = 0;
    bool locked = lock_for_append(file.get());
    bool close_cut_record = locked && ends_inside_record(file.get(), &size);
    if (close_cut_record && existing && !has_room(text_length + 2, size, context.limits.file) &&
        new_record_name(name, sizeof name, file_name, context.now) &&
        name_record_path(module_path, name, record_path, sizeof record_path)) {
        flock(file.get(), LOCK_UN);
        file = open_record_file(module_dir.get(), name, append_mode, context.now, record_path);
        if (!file.valid()) return -1;
        locked = lock_for_append(file.get());
        close_cut_record = locked && ends_inside_record(file.get(), &size);
    }

    char header[HEADER_BLOCK_CAPACITY];
    size_t header_length = 0;
    if (with_header == 1) {
        char version[PROPERTY_VALUE_MAX];
        property_get(PRODUCT_VERSION_PROPERTY, version, "unknown");
        header_length = header_block(header, sizeof header, context.now, version);
    }
    const uint64_t limit = context.limits.file;
    size_t text_to_write = text_length < limit ? text_length : static_cast<size_t>(limit);
    struct iovec parts[4] = {
        {const_cast<char*>(CR_LF), close_cut_record ? 2u : 0u},
        {header, header_length},
        {const_cast<char*>(content), text_to_write},
        {const_cast<char*>(CR_LF), 2},
    };
    size_t written = write_record(file.get(), parts, 4, 2);
    if (locked) flock(file.get(), LOCK_UN);
    fchmod(file.get(), 0777);
    file.reset();
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

}  // namespace korvane
