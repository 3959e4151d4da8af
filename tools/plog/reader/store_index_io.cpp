/*
 * Finds the per-user index directory, loads the index kept there for one store and writes a new
 * one over it. A reader starts with open_store_index(), which chains the directory, the store's
 * path and the load; save_store_index() later needs the same directory descriptor and an index
 * whose root is filled in, as the file's name is derived from it. No state is held between calls
 * except a counter for temporary names. Failures come back as false, an empty string or an invalid
 * descriptor, and nothing is printed here.
 */
#include "reader/store_index_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/retry_eintr.h"

namespace plog {
namespace {

using korvane::unique_fd;

// An index larger than this is no index plog wrote for a store.
constexpr off_t INDEX_MAX_BYTES = 256 << 20;

// A directory of this user's that no one else may change.
bool owned_and_private(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `name` below `parent`, made 0700 where missing, no link followed.
unique_fd private_dir(int parent, const char* name) {
    // A directory that is already there passes this step whatever its owner or mode; the check on
    // the opened descriptor below decides whether it is used.
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return unique_fd();
    unique_fd fd(korvane::retry_eintr(
        [&] { return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    // Checked through the descriptor rather than the path, so the directory examined is the very
    // one handed back.
    if (!fd.valid() || !owned_and_private(fd.get())) return unique_fd();
    return fd;
}

// The cache directory the user's environment names; it is theirs to
// choose, links and all.
unique_fd open_cache_dir() {
    std::string path;
    const char* cache = getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME counts as unset, else the index's place would depend on the
    // working directory.
    if (cache && cache[0] == '/') {
        path = cache;
    } else {
        const char* home = getenv("HOME");
        if (!home || home[0] != '/') return unique_fd();
        path = std::string(home) + "/.cache";
    }
    // Makes only the last component: when its parent is missing too, this fails and there is no
    // index.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return unique_fd();
    return unique_fd(korvane::retry_eintr(
        [&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// Sixteen hex digits and ".idx" make 20 characters, well within the buffer. Two roots could share
// a hash, which is why load_store_index() compares the root stored inside.
std::string index_file_name(const std::string& root) {
    char name[32];
    int n = snprintf(name, sizeof name, "%016llx.idx",
                     static_cast<unsigned long long>(boundary_hash(root)));
    return n > 0 && static_cast<size_t>(n) < sizeof name ? std::string(name) : std::string();
}

bool read_all(int fd, size_t size, std::string* out) {
    out->resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = korvane::retry_eintr([&] { return read(fd, &(*out)[done], size - done); });
        // Zero means the file ended before the size fstat gave, so a shortened file is a failure,
        // not a shorter result.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = korvane::retry_eintr([&] { return write(fd, bytes.data() + done, bytes.size() - done); });
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file of a name no other run holds: this process's id, the
// clock's nanoseconds and a count, made exclusively.
unique_fd create_temporary(int dir, const std::string& name, std::string* temporary) {
    static unsigned count = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char suffix[80];
        int n = snprintf(suffix, sizeof suffix, ".%ld.%ld.%u.new", static_cast<long>(getpid()),
                         static_cast<long>(now.tv_nsec), ++count);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof suffix) return unique_fd();
        *temporary = "." + name + suffix;
        unique_fd fd(korvane::retry_eintr([&] {
            return openat(dir, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        // Only a name already taken is worth another try, with a higher count; any other error
        // would most likely repeat, so the invalid descriptor goes back at once.
        if (fd.valid() || errno != EEXIST) return fd;
    }
    return unique_fd();
}

}  // namespace

unique_fd open_index_dir() {
    unique_fd cache = open_cache_dir();
    if (!cache.valid()) return unique_fd();
    unique_fd plog = private_dir(cache.get(), "plog");
    if (!plog.valid()) return unique_fd();
    // The parent descriptors close on return; the one returned stays usable without them.
    return private_dir(plog.get(), "index");
}

std::string directory_path(int root_fd) {
    char link[64], path[4096];
    int n = snprintf(link, sizeof link, "/proc/self/fd/%d", root_fd);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return std::string();
    ssize_t size = readlink(link, path, sizeof path);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer is taken as
    // cut short and refused.
    if (size <= 0 || static_cast<size_t>(size) >= sizeof path || path[0] != '/') return std::string();
    return std::string(path, static_cast<size_t>(size));
}

bool open_store_index(int root_fd, unique_fd* dir, std::string* root, store_index* index) {
    *dir = open_index_dir();
    if (!dir->valid()) return false;
    *root = directory_path(root_fd);
    if (root->empty()) {
        dir->reset();
        return false;
    }
    // The result is ignored on purpose: without a usable index the caller still gets true, with an
    // empty index to fill and save.
    load_store_index(dir->get(), *root, index);
    return true;
}

bool load_store_index(int dir_fd, const std::string& root, store_index* out) {
    *out = store_index();
    std::string name = index_file_name(root);
    if (name.empty()) return false;
    unique_fd fd(korvane::retry_eintr(
        [&] { return openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_size > INDEX_MAX_BYTES) {
        return false;
    }
    std::string bytes;
    // Parsing may leave `out` partly filled, and a hash shared by two roots would bring another
    // store's index; both end in the reset below.
    if (!read_all(fd.get(), static_cast<size_t>(st.st_size), &bytes) || !parse_index(bytes, out) ||
        out->root != root) {
        *out = store_index();
        return false;
    }
    return true;
}

bool index_holds_file(int fd, const index_entry& e) {
    // With no indexed record there are no bytes to compare.
    if (e.records == 0) return true;
    // For a last record from 1000 to 1700, the 256 bytes from 1444 are read; for one from 1000 to
    // 1100, all 100. A file that now ends earlier gives a short read and so does not match.
    uint64_t size = std::min<uint64_t>(e.end - e.last_offset, BOUNDARY_BYTES);
    std::string bytes(static_cast<size_t>(size), '\0');
    ssize_t n = korvane::retry_eintr(
        [&] { return pread(fd, &bytes[0], bytes.size(), static_cast<off_t>(e.end - size)); });
    return n == static_cast<ssize_t>(size) && boundary_hash(bytes) == e.last_hash;
}

bool save_store_index(int dir_fd, const store_index& index) {
    std::string name = index_file_name(index.root);
    if (name.empty()) return false;
    std::string bytes;
    format_index(index, &bytes);
    std::string temporary;
    unique_fd fd = create_temporary(dir_fd, name, &temporary);
    if (!fd.valid()) return false;
    // A cache: no fsync. A file cut short by a crash fails its hash and
    // is read as no index.
    if (!write_all(fd.get(), bytes) || renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
        // The old index, if there was one, is still in place under its name; only the temporary
        // file is removed.
        unlinkat(dir_fd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace plog
