#include "store/record_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "clock.h"
#include "fs/directories.h"
#include "fs/entry_wait.h"
#include "fs/staged_mkdir.h"
#include "messages.h"
#include "paths.h"
#include "platform/file_size_signal.h"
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
#include "store/append_lock.h"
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
        open_up_dir(dir.get());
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

bool copy_name(char* out, size_t capacity, const char* name) {
    size_t n = strlen(name);
    if (n >= capacity) return false;
    memcpy(out, name, n + 1);
    return true;
}

// The day's latest file of the prefix, into `out`; false when there is
// none. Whether it has room is judged once it is open, under its lock.
bool ask_latest(int module_fd, const char* file_name, const record_context& context, char* out,
                size_t capacity) {
    char latest[NAME_MAX + 1];
    return find_latest_file(module_fd, file_name, context.now, latest, sizeof latest) &&
           copy_name(out, capacity, latest);
}

// In append mode with a prefix: the day's latest file of the prefix; when
// there is none, the bare file `file_name` while the text fits into it,
// else what a second lookup names. False when a new file is to be started.
bool choose_existing(int module_fd, const char* file_name, uint64_t text_length,
                     const record_context& context, char* out, size_t capacity) {
    if (ask_latest(module_fd, file_name, context, out, capacity)) return true;

    struct stat bare;
    if (fstatat(module_fd, file_name, &bare, 0) != 0 || !S_ISREG(bare.st_mode) ||
        bare.st_size < 1) {
        return false;
    }
    if (has_room(text_length, static_cast<uint64_t>(bare.st_size), context.limits.file)) {
        return copy_name(out, capacity, file_name);
    }
    // Another writer may have started a dated file meanwhile.
    return ask_latest(module_fd, file_name, context, out, capacity);
}

struct record_target;
void let_go(record_target* t);

// What a record is written to, and how it is to be written there. The
// lock and its mark go with it, whatever way the call ends.
struct record_target {
    record_target() = default;
    ~record_target() { let_go(this); }
    record_target(const record_target&) = delete;
    record_target& operator=(const record_target&) = delete;

    unique_fd fd;
    bool locked = false;            // holds the file's append lock
    bool marked = false;            // the lock marked as this thread's (see append_lock.h)
    uint64_t previous_mark = 0;     // the mark it replaced
    bool close_cut_record = false;  // the file ends inside a record
    bool mode_open = false;         // its mode was 0777 when opened (or set so)
    struct stat st = {};            // its status, read under the lock once held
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
    chosen_gone,       // the chosen file was deleted (another writer's trim)
    chosen_full,       // the chosen file has no room for the text
    lock_held,         // another held the chosen file's append lock throughout the wait
    no_room_to_close,  // the chosen file ends inside a cut record, without room for its end
};

enum class open_result {
    opened,
    gone,     // the name vanished: the file deleted, or the module directory removed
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

// Whether the opened file is a record file this writer may write: a
// regular file with one link. Its mode is opened to everyone at once,
// before the first byte: another user's record for the same file must not
// find it closed while this one is written.
int check_opened(record_target* t) {
    if (fstat(t->fd.get(), &t->st) != 0) return errno;
    if (!S_ISREG(t->st.st_mode)) return EINVAL;
    // No link left: another process removed it since the open.
    if (t->st.st_nlink != 1) return t->st.st_nlink == 0 ? ENOENT : EMLINK;
    t->mode_open = (t->st.st_mode & 07777) == 0777 || fchmod(t->fd.get(), 0777) == 0;
    return 0;
}

// Opens `name` in the module directory without following a link, and
// accepts only a regular file with one link: whatever else was planted
// under a record name in the shared store is left untouched. A file
// another user's writer has just made may be closed for a moment, until
// it sets the mode; one that has stayed closed is judged at once. The
// append lock is tried first, so that the status read for the checks is
// the one the record goes by when the lock was had at once; a file is
// emptied only under its lock (open_new_file).
open_result open_record_file(const record_request& r, record_target* t) {
    // Always opened for appending: in truncate mode the file is emptied
    // (or, not written in this second, kept) once its lock is held.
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
        t->locked = try_append_lock(t->fd.get());
        err = check_opened(t);
    }
    if (!err) return open_result::opened;
    t->fd.reset();  // the lock goes with the descriptor
    t->locked = false;
    KORVANE_LOG(MSG_OPEN_FILE_FAIL, t->path, strerror(err));
    return err == ENOENT ? open_result::gone : open_result::refused;
}

// Holds the append lock (see append_lock.h), and reads under it whether
// the file ends inside a record cut by a writer that is gone. False when
// another held the lock throughout the wait.
bool prepare_append(record_target* t, lock_wait how) {
    const int fd = t->fd.get();
    if (!t->locked && !is_held_by_this_thread(t->st)) {
        if (!wait_for_append_lock(fd, t->st, how)) return false;
        t->locked = true;
        // The file may have grown, or been emptied, while the lock was held.
        if (fstat(fd, &t->st) != 0) t->st.st_size = 0;
    }
    if (t->locked && !t->marked) {
        t->previous_mark = mark_held(t->st);
        t->marked = true;
    }
    t->close_cut_record = ends_inside_record(fd, t->st.st_size);
    return true;
}

void let_go(record_target* t) {
    if (t->marked) restore_held(t->previous_mark);
    if (t->locked) let_go_append_lock(t->fd.get());
    t->locked = false;
    t->marked = false;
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

// The new file is the only file left for the record: its lock is waited
// for the long wait, and the record is refused when another held it
// throughout.
bool lock_new_file(record_target* t) {
    if (prepare_append(t, lock_wait::long_wait)) return true;
    KORVANE_LOG(MSG_OPEN_FILE_FAIL, t->path, strerror(EWOULDBLOCK));
    return false;
}

// Opens of the new file, in all, while other writers' trims delete it.
constexpr int NEW_FILE_ATTEMPTS = 4;

// Opens the new file and takes its lock; in truncate mode empties it when
// it was written in this second. A file deleted between its open and its
// checks is made again while the module directory stands: other writers'
// module trims take the least recently modified file, which a new, still
// empty file is while late records land in the file before it (or after
// the clock was set back), and several trims can take it one after
// another.
bool open_new_file(const record_request& r, record_target* t) {
    open_result opened = open_record_file(r, t);
    for (int attempt = 1; attempt < NEW_FILE_ATTEMPTS && opened == open_result::gone &&
                          !was_removed(r.module_fd);
         ++attempt) {
        opened = open_record_file(r, t);
    }
    if (opened != open_result::opened || !lock_new_file(t)) return false;
    if (r.append || !is_of_this_second(t->st, r.context.now)) return true;
    if (retry_eintr([&] { return ftruncate(t->fd.get(), 0); }) != 0) {
        int err = errno;
        KORVANE_LOG(MSG_OPEN_FILE_FAIL, t->path, strerror(err));
        return false;
    }
    t->close_cut_record = false;
    return true;
}

// Starts the record's new file, named after the record's second; in that
// second, a file of the same name is the same file (see the header).
// A new file without room for the text, or that ends inside a cut record
// with no room to close it, is written all the same: there is no other to
// take.
bool start_new_file(const record_request& r, new_file_reason why, record_target* t) {
    char name[sizeof t->name];
    if (!new_record_name(name, sizeof name, r.file_name, r.context.now)) return log_name_too_long(r);
    // The chosen file is already this second's new file: it stays open,
    // and takes the record.
    if (t->fd.valid() && strcmp(name, t->name) == 0) {
        if (why == new_file_reason::chosen_full || why == new_file_reason::no_room_to_close) {
            return true;
        }
        if (why == new_file_reason::lock_held) return lock_new_file(t);
    }
    let_go(t);
    t->fd.reset();
    memcpy(t->name, name, strlen(name) + 1);
    if (!name_path(r, t)) return log_name_too_long(r);
    return open_new_file(r, t);
}

// Opens the file the record goes to: the chosen existing file, or a new
// one when there is none, it is refused for what stands under its name (a
// link or hard link planted there, say; otherwise every record of the
// prefix would be refused for the rest of the day), it was deleted while
// the module directory stands, another holds its append lock, it has no
// room for the text, or it ends inside a cut record and has no room for
// the terminator that closes it.
// A name that is gone with its module directory fails the record.
bool open_record_target(const record_request& r, record_target* t) {
    bool chosen = r.append && r.file_name && *r.file_name &&
                  choose_existing(r.module_fd, r.file_name, r.text_length, r.context, t->name,
                                  sizeof t->name);
    if (!chosen) return start_new_file(r, new_file_reason::none_chosen, t);
    if (!name_path(r, t)) return log_name_too_long(r);
    switch (open_record_file(r, t)) {
        case open_result::opened: break;
        case open_result::gone:
            if (was_removed(r.module_fd)) return false;
            return start_new_file(r, new_file_reason::chosen_gone, t);
        case open_result::refused: return start_new_file(r, new_file_reason::chosen_refused, t);
    }
    if (!prepare_append(t, lock_wait::unless_remembered)) {
        return start_new_file(r, new_file_reason::lock_held, t);
    }
    const uint64_t size = static_cast<uint64_t>(t->st.st_size);
    if (!has_room(r.text_length, size, r.context.limits.file)) {
        return start_new_file(r, new_file_reason::chosen_full, t);
    }
    if (t->close_cut_record &&
        !has_room(r.text_length + RECORD_TERMINATOR_LENGTH, size, r.context.limits.file)) {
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

// Writes the record into its opened file: the terminator of a cut record
// when it is to be closed, the header block when asked, the text cut to
// the file limit, the terminator. Returns the text bytes stored.
size_t write_to_target(const record_target& target, const char* content, size_t text_length,
                       bool with_header, const record_context& context) {
    char header[HEADER_BLOCK_CAPACITY];
    size_t header_length = 0;
    if (with_header) {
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
    file_size_signal_guard past_file_size_limit_fails_the_write;
    return write_record(target.fd.get(), parts, 4, 2);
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
    if (enforce_root_quota(root.get(), context) && was_removed(module_dir.get())) {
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

    size_t written = write_to_target(target, content, text_length, with_header == 1, context);
    let_go(&target);
    if (!target.mode_open) fchmod(target.fd.get(), 0777);
    target.fd.reset();
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

}  // namespace korvane
