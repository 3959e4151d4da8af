#include "store/record_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "clock.h"
#include "fs/directories.h"
#include "fs/entry_wait.h"
#include "fs/staged_mkdir.h"
#include "messages.h"
#include "paths.h"
#include "platform/local_time_lock.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"
#include "quota/limits.h"
#include "quota/module_trim.h"
#include "quota/quota_rules.h"
#include "quota/record_context.h"
#include "quota/root_quota.h"
#include "store/free_space.h"
#include "store/latest_file.h"
#include "store/record_format.h"

namespace korvane {
namespace {

// Local time only through the library's conversion (see local_time_lock.h).
bool new_record_name(char* out, size_t capacity, const char* file_name, int64_t now) {
    struct tm local;
    return convert_local_time(now, &local) &&
           format_new_record_name(out, capacity, file_name, local);
}

size_t header_block(char* out, size_t capacity, int64_t now, const char* version) {
    struct tm local;
    return format_header_block(out, capacity, convert_local_time(now, &local) ? &local : nullptr,
                               version);
}

// A module named like a staging directory would be passed over by every
// reader, and one of another writer's live staging name would be renamed
// away under the record.
bool is_valid_request(const char* module, const char* file_name, const char* content) {
    if (!module || !*module || !content || !*content) return false;
    if (strchr(module, '/') || strcmp(module, ".") == 0 || strcmp(module, "..") == 0 ||
        is_staging_name(module)) {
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
    char latest[NAME_MAX + 1];
    if (!find_latest_file(module_fd, file_name, context.now, latest, sizeof latest)) {
        return latest_answer::none;
    }
    if (!has_room(text_length, regular_size(module_fd, latest), context.limits.file) ||
        !copy_name(out, capacity, latest)) {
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

// What a record is written to, and how it is to be written there.
struct record_target {
    unique_fd fd;
    bool locked = false;            // holds the file's append lock
    bool close_cut_record = false;  // the file ends inside a record
    uint64_t size = 0;              // when its tail was read
    char name[RECORD_PATH_CAPACITY];
    char path[RECORD_PATH_CAPACITY];
};

// What one record writes: the module directory, the caller's request and
// the record's context.
struct record_request {
    int module_fd;
    const char* module_path;
    const char* file_name;
    bool append;
    uint64_t text_length;
    const record_context& context;
};

// Why a record starts a new file rather than appending to one.
enum class new_file_reason {
    none_chosen,       // no prefix, truncate mode, or no file of the prefix with room
    chosen_refused,    // the chosen file is no record file this writer may open
    no_room_to_close,  // the chosen file ends inside a cut record, without room for its end
};

enum class open_result {
    opened,
    gone,     // the name vanished (the module directory removed meanwhile)
    refused,  // anything else: logged
};

// Truncate mode empties a file of this second's name only when it was
// last changed in this same second. When local time repeats (the autumn
// clock change, a time zone moved west) the name can belong to a file
// written an hour earlier, and after the clock stepped back, to one dated
// ahead: that file is kept, and the record is appended to it.
bool is_of_this_second(const struct stat& st, int64_t now) {
    return wide_seconds(st.st_mtim.tv_sec) == now;
}

// Opens `name` in the module directory without following a link, and
// accepts only a regular file with one link: whatever else was planted
// under a record name in the shared store is left untouched. A file
// another user's writer has just made may be closed for a moment, until
// it sets the mode; one that has stayed closed is judged at once. A file
// is emptied only once it has passed these checks. The mode is opened to
// everyone at once, before the first byte: another user's record for the
// same file must not find it closed while this one is written.
open_result open_record_file(const record_request& r, record_target* t) {
    // Always opened for appending: in truncate mode the file is emptied
    // (or, not written in this second, kept) after the checks below.
    const int flags = O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int err = 0;
    auto open_once = [&] {
        t->fd = unique_fd(retry_eintr([&] { return openat(r.module_fd, t->name, flags, 0777); }));
        err = t->fd.valid() ? 0 : errno;
        return err != EACCES;
    };
    struct stat st;
    if (!open_once() && fstatat(r.module_fd, t->name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_just_made(st)) {
        retry_for(OPEN_UP_WAIT_MS, open_once);
    }
    if (!err) {
        if (fstat(t->fd.get(), &st) != 0) {
            err = errno;
        } else if (!S_ISREG(st.st_mode)) {
            err = EINVAL;
        } else if (st.st_nlink != 1) {
            // No link left: another process removed it since the open.
            err = st.st_nlink == 0 ? ENOENT : EMLINK;
        } else {
            if ((st.st_mode & 07777) != 0777) fchmod(t->fd.get(), 0777);
            if (!r.append && is_of_this_second(st, r.context.now) &&
                retry_eintr([&] { return ftruncate(t->fd.get(), 0); }) != 0) {
                err = errno;
            }
        }
    }
    if (!err) return open_result::opened;
    t->fd.reset();
    KORVANE_LOG(MSG_OPEN_FILE_FAIL, t->path, strerror(err));
    return err == ENOENT ? open_result::gone : open_result::refused;
}

// A writer killed inside a record (the low-memory killer's SIGKILL) leaves
// the file ending without the record's terminator. A record appended there
// would read as the rest of the cut one, so it is closed first:
//
//   ...\r\nrecord A, cut here                 the cut record
//   ...\r\nrecord A, cut here\r\nrecord B\r\n  B opens with CR LF of its own
//
// A record another writer is appending at this moment shows the same tail
// for a moment (the kernel grows the file page by page). Every writer of
// the library holds an exclusive flock on the file while it writes when it
// can have it at once; a tail that ends in the terminator needs no more
// and never waits. A tail that looks cut is waited for: the lock, for
// APPEND_LOCK_WAIT_MS at most (the kernel drops the lock of a killed
// writer), then the tail itself, until two looks a moment apart agree on
// the file's size (a record in flight, written by a writer that could not
// have the lock, keeps growing it). Only then is it closed. Any process
// that can open the file can hold the lock for good (or a writer stopped
// inside its write): a file whose lock was not had within the wait is
// remembered, and its lock is not waited for again; a cut record there is
// still closed.
constexpr int APPEND_LOCK_WAIT_MS = 100;

// Files (device and inode, hashed) whose append lock was held past the
// wait. Plain atomics: a race loses at most one entry, which then costs
// one more wait.
constexpr size_t STUCK_LOCK_SLOTS = 16;
std::atomic<uint64_t> g_stuck_locks[STUCK_LOCK_SLOTS];
std::atomic<unsigned> g_next_stuck_slot{0};

uint64_t file_key(const struct stat& st) {
    uint64_t key = static_cast<uint64_t>(st.st_dev) * 0x9E3779B97F4A7C15ull ^
                   static_cast<uint64_t>(st.st_ino);
    return key | 1;  // 0 marks a free slot
}

bool is_lock_stuck(uint64_t key) {
    for (const auto& slot : g_stuck_locks) {
        if (slot.load(std::memory_order_relaxed) == key) return true;
    }
    return false;
}

void remember_stuck_lock(uint64_t key) {
    size_t slot = g_next_stuck_slot.fetch_add(1, std::memory_order_relaxed) % STUCK_LOCK_SLOTS;
    g_stuck_locks[slot].store(key, std::memory_order_relaxed);
}

bool try_lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Reads the file's size and whether it ends inside a record (it holds
// bytes and does not end in the record terminator). False when its status
// cannot be read.
bool read_tail(int fd, struct stat* st, bool* inside_record) {
    *inside_record = false;
    if (fstat(fd, st) != 0) return false;
    if (st->st_size <= 0) return true;
    char tail[RECORD_TERMINATOR_LENGTH] = {};
    off_t from = st->st_size >= static_cast<off_t>(RECORD_TERMINATOR_LENGTH)
                     ? st->st_size - static_cast<off_t>(RECORD_TERMINATOR_LENGTH)
                     : 0;
    ssize_t n = retry_eintr([&] { return pread(fd, tail, sizeof tail, from); });
    if (n < 0) return true;  // unknown: written as it is
    *inside_record = static_cast<size_t>(n) != RECORD_TERMINATOR_LENGTH ||
                     memcmp(tail, RECORD_TERMINATOR, RECORD_TERMINATOR_LENGTH) != 0;
    return true;
}

// Whether a tail that looked cut is cut for good: looked at again after
// pauses until its size stays the same between two looks, for
// APPEND_LOCK_WAIT_MS at most (then the last look decides).
bool is_settled_cut(int fd, struct stat* st) {
    off_t seen = st->st_size;
    bool inside = true;
    bool first = true;
    retry_for(APPEND_LOCK_WAIT_MS, [&] {
        if (first) {
            first = false;
            return false;
        }
        if (!read_tail(fd, st, &inside)) {
            inside = false;
            return true;
        }
        if (!inside || st->st_size == seen) return true;
        seen = st->st_size;
        return false;
    });
    return inside;
}

void prepare_append(record_target* t) {
    const int fd = t->fd.get();
    t->locked = try_lock(fd);
    struct stat st;
    bool inside = false;
    bool known = read_tail(fd, &st, &inside);
    if (known && inside && !t->locked) {
        uint64_t key = file_key(st);
        if (!is_lock_stuck(key)) {
            t->locked = retry_for(APPEND_LOCK_WAIT_MS, [fd] { return try_lock(fd); });
            if (!t->locked) remember_stuck_lock(key);
        }
    }
    if (known && inside) inside = is_settled_cut(fd, &st);
    t->close_cut_record = known && inside;
    t->size = known ? static_cast<uint64_t>(st.st_size) : 0;
}

// The lock is let go explicitly: a child another thread forks meanwhile
// shares the open file, and would hold it for as long as it lives.
void let_go(record_target* t) {
    if (t->locked) flock(t->fd.get(), LOCK_UN);
    t->locked = false;
}

// `t->name` and its shown path in `t->path`; false when the path does not
// fit (it is never cut).
bool name_path(const record_request& r, record_target* t) {
    int n = snprintf(t->path, sizeof t->path, "%s/%s", r.module_path, t->name);
    return n >= 0 && static_cast<size_t>(n) < sizeof t->path;
}

bool log_name_too_long(const record_request& r) {
    KORVANE_LOG(MSG_RECORD_NAME_TOO_LONG, r.module_path, r.file_name ? r.file_name : "");
    return false;
}

// Starts the record's new file, named after the record's second; in that
// second, a file of the same name is the same file (see the header).
// A new file that ends inside a cut record with no room to close it is
// written all the same: there is no other to take.
bool start_new_file(const record_request& r, new_file_reason why, record_target* t) {
    char name[sizeof t->name];
    if (!new_record_name(name, sizeof name, r.file_name, r.context.now)) return log_name_too_long(r);
    // The file without room is already this second's new file: it stays
    // open, and takes the record.
    if (why == new_file_reason::no_room_to_close && strcmp(name, t->name) == 0) return true;
    let_go(t);
    t->fd.reset();
    memcpy(t->name, name, strlen(name) + 1);
    if (!name_path(r, t)) return log_name_too_long(r);
    if (open_record_file(r, t) != open_result::opened) return false;
    prepare_append(t);
    return true;
}

// Opens the file the record goes to: the chosen existing file, or a new
// one when there is none, it is refused for what stands under its name (a
// link or hard link planted there, say; otherwise every record of the
// prefix would be refused for the rest of the day), or it ends inside a
// cut record and has no room for the terminator that closes it. A name
// that is gone (the module directory removed meanwhile) fails the record.
bool open_record_target(const record_request& r, record_target* t) {
    bool chosen = r.append && r.file_name && *r.file_name &&
                  choose_existing(r.module_fd, r.file_name, r.text_length, r.context, t->name,
                                  sizeof t->name);
    if (!chosen) return start_new_file(r, new_file_reason::none_chosen, t);
    if (!name_path(r, t)) return log_name_too_long(r);
    switch (open_record_file(r, t)) {
        case open_result::opened: break;
        case open_result::gone: return false;
        case open_result::refused: return start_new_file(r, new_file_reason::chosen_refused, t);
    }
    prepare_append(t);
    if (t->close_cut_record &&
        !has_room(r.text_length + RECORD_TERMINATOR_LENGTH, t->size, r.context.limits.file)) {
        return start_new_file(r, new_file_reason::no_room_to_close, t);
    }
    return true;
}

// A record cut by a failed write whose closing terminator cannot be
// appended either (the disk is full) would leave the file ending inside
// it, and the next record appended there would read as its continuation.
// The last bytes this call appended are turned into the terminator
// instead: they are this call's own, wherever other writers' records went
// meanwhile, and overwriting them needs no new space. False when that was
// not possible.
bool close_in_place(int fd, size_t last_piece) {
    const off_t length = static_cast<off_t>(RECORD_TERMINATOR_LENGTH);
    if (last_piece < RECORD_TERMINATOR_LENGTH) return false;
    off_t end = lseek(fd, 0, SEEK_CUR);  // after an append: the end of our piece
    int flags = fcntl(fd, F_GETFL);
    if (end < length || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
    return retry_eintr([&] {
               return pwrite(fd, RECORD_TERMINATOR, RECORD_TERMINATOR_LENGTH, end - length);
           }) == length;
}

// Writes the parts of one record with as few write calls as the kernel
// allows, so that writers appending to the same file never interleave
// inside a record. Returns the bytes of part `text_part` stored. After a
// failure the record is still closed with its terminator when that was not
// written.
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
                // The text now ends a terminator earlier, or not at all.
                const size_t t = RECORD_TERMINATOR_LENGTH;
                size_t kept = done - t > before_text ? done - t - before_text : 0;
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

void forget_stuck_locks() {
    for (auto& slot : g_stuck_locks) slot.store(0, std::memory_order_relaxed);
}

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

    // A text longer than the file limit is cut to it and always starts a
    // file of its own, whatever its length: the library never reads a
    // client's text past the limit (a text of gigabytes costs what 1 MiB
    // does).
    const uint64_t text_cap = context.limits.file < SIZE_MAX ? context.limits.file + 1 : SIZE_MAX;
    const size_t text_length = strnlen(content, static_cast<size_t>(text_cap));
    const record_request request{module_dir.get(), module_path, file_name, append == 1,
                                 text_length, context};
    record_target target;
    if (!open_record_target(request, &target)) return -1;

    char header[HEADER_BLOCK_CAPACITY];
    size_t header_length = 0;
    if (with_header == 1) {
        char version[PROPERTY_VALUE_MAX];
        property_get(PRODUCT_VERSION_PROPERTY, version, "unknown");
        header_length = header_block(header, sizeof header, context.now, version);
    }
    const uint64_t limit = context.limits.file;
    size_t text_to_write = text_length < limit ? text_length : static_cast<size_t>(limit);
    char* terminator = const_cast<char*>(RECORD_TERMINATOR);
    struct iovec parts[4] = {
        {terminator, target.close_cut_record ? RECORD_TERMINATOR_LENGTH : 0},
        {header, header_length},
        {const_cast<char*>(content), text_to_write},
        {terminator, RECORD_TERMINATOR_LENGTH},
    };
    size_t written = write_record(target.fd.get(), parts, 4, 2);
    let_go(&target);
    fchmod(target.fd.get(), 0777);
    target.fd.reset();
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

}  // namespace korvane
