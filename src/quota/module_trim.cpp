// The per-module bound, two passes per record written:
//
//   pass one   a status reading per entry: count and total the regular
//              files directly in the directory (links and subdirectories
//              are passed over)
//   pass two   only at the limit: list the regular files with their
//              modification times, one place per file counted
//   then       unlink the least recently modified one
//
// One file goes per call, so a directory far over its limit shrinks one
// file per record written.
#include "quota/module_trim.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>

#include "paths.h"
#include "platform/log.h"
#include "fs/dir_reader.h"
#include "quota/dir_scan.h"
#include "quota/limits.h"
#include "quota/trim_candidates.h"

namespace korvane {
namespace {

struct free_deleter {
    void operator()(void* p) const { free(p); }
};

}  // namespace

size_t choose_trim_place(const trim_place* places, size_t count) {
    size_t chosen = 0;
    for (size_t i = 1; i < count; ++i) {
        if (is_older(places[i].age, places[chosen].age)) chosen = i;
    }
    return chosen;
}

namespace {

// Pass one: the count and total of the regular files directly in the
// directory. Returns the directory's descriptor for pass two; its listing
// buffer ends with this call, so only one is ever on the stack.
unique_fd count_files(const char* path, size_t* count, uint64_t* total) {
    // A module directory is only ever a real directory; a link, a missing
    // path or a file is passed over without a message.
    dir_reader dir(open_dir(AT_FDCWD, path, link_policy::no_follow));
    if (dir.fd() < 0) {
        int err = errno;
        struct stat st;
        if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            KORVANE_LOG("Open Directory %s Error：%s\n", path, strerror(err));
        }
        return unique_fd();
    }
    while (const char* name = dir.next()) {
        struct stat st;
        if (fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int err = errno;
            log_stat_failure(path, name, err, 267);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        ++*count;
        *total = add_size(*total, static_cast<uint64_t>(st.st_size));
    }
    return dir.take_descriptor();
}

// Pass two: fills the places in listing order, at most `count` of them.
// Gives the descriptor back for the deletion.
unique_fd list_files(unique_fd dir_fd, trim_place* places, size_t count) {
    dir_reader again(std::move(dir_fd));
    size_t filled = 0;
    while (filled < count) {
        const char* name = again.next();
        if (!name) break;
        struct stat st;
        if (fstatat(again.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        size_t len = strlen(name);
        if (len >= sizeof places[filled].name) continue;
        memcpy(places[filled].name, name, len + 1);
        // The clock is read after the status: a time later than it was set
        // before the clock went back, not in the current second.
        places[filled].age = age_of(st, time(nullptr));
        ++filled;
    }
    return again.take_descriptor();
}

}  // namespace

void trim_module_dir(const char* path) {
    if (!path || !*path) return;

    size_t count = 0;
    uint64_t total = 0;
    unique_fd dir = count_files(path, &count, &total);
    if (!dir.valid() || total < max_module_size() || count == 0) return;

    // The second pass reads a fresh descriptor of the same directory, not
    // its path again: a directory swapped in meanwhile is not trimmed.
    unique_fd again = open_dir(dir.get(), ".", link_policy::follow);
    if (!again.valid()) {
        int err = errno;
        KORVANE_LOG("Open Directory (2) %s Error：%s\n", path, strerror(err));
        return;
    }
    dir.reset();

    std::unique_ptr<trim_place[], free_deleter> places(
        static_cast<trim_place*>(calloc(count, sizeof(trim_place))));
    if (!places) return;
    again = list_files(std::move(again), places.get(), count);

    const trim_place& oldest = places[choose_trim_place(places.get(), count)];
    if (oldest.name[0] != '\0') unlinkat(again.get(), oldest.name, 0);
}

}  // namespace korvane
