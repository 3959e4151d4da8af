// The append-target lookup: the directory walk around the name tests of
// latest_file_match.h.
#include "store/latest_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "clock.h"
#include "fs/dir_reader.h"
#include "platform/local_time_lock.h"
#include "platform/unique_fd.h"
#include "store/latest_file_match.h"

namespace korvane {
namespace {

// Modification time of `name` in the directory, links followed; -1 when
// its status cannot be read.
int64_t mtime_at(int dir_fd, const char* name) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, 0) != 0) return -1;
    return wide_seconds(st.st_mtim.tv_sec);
}

// Leaves in `candidate` (holding the bare name on entry) the most recently
// modified regular file that passes the name test. Ties keep the earlier
// one. The candidate's time is read again at every comparison: a candidate
// that vanished or was rewritten since it was chosen counts as it is now.
// Every name the directory yields is judged, relative to the directory's
// descriptor: no path is built, so none is too long (a prefix of 116 bytes
// makes record names of 138).
void choose_candidate(dir_reader& dir, const char* prefix, char (&candidate)[NAME_MAX + 1]) {
    int dir_fd = dir.fd();
    while (const char* name = dir.next()) {
        size_t name_length = strlen(name);
        if (name_length >= sizeof candidate) continue;  // longer than any name can be
        // The name tests come first: they cost no system call, and the
        // entry must pass all tests anyway.
        if (!passes_name_test(name, prefix)) continue;
        // Type and time come from one reading, so they describe the same
        // file.
        struct stat st;
        if (fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        if (wide_seconds(st.st_mtim.tv_sec) > mtime_at(dir_fd, candidate)) {
            memcpy(candidate, name, name_length + 1);
        }
    }
}

// The local date of `now` (DAY_FORMAT); false when there is none.
bool format_day(char* day, size_t capacity, int64_t now) {
    struct tm local;
    if (!convert_local_time(now, &local)) return false;
    return strftime(day, capacity, DAY_FORMAT, &local) > 0;
}

}  // namespace

bool find_latest_file(int dir_fd, const char* prefix, int64_t now, char* out, size_t capacity) {
    if (dir_fd < 0 || !prefix || !out) return false;

    // A prefix whose day key cannot be built has no answer, so the writer
    // starts a new file; nor has an empty one, which names no bare file.
    size_t prefix_length = strlen(prefix);
    if (prefix_length == 0 || prefix_length > MAX_LOOKUP_PREFIX_LENGTH) return false;

    char candidate[NAME_MAX + 1];
    memcpy(candidate, prefix, prefix_length + 1);
    {
        dir_reader dir(borrowed_dir, dir_fd);
        choose_candidate(dir, prefix, candidate);
    }

    char day[32];
    if (!format_day(day, sizeof day, now)) return false;
    if (!passes_day_test(candidate, prefix, day)) return false;
    size_t length = strlen(candidate);
    if (length >= capacity) return false;
    memcpy(out, candidate, length + 1);
    return true;
}

}  // namespace korvane
