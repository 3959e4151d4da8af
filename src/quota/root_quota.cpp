// The whole-root bound, one pass per record written:
//
//   LOG_ROOT/
//     stray.txt      regular file or link directly in the root: unlinked
//                    (a link itself, never its target)
//     <module>/      real directory: its regular files are totalled
//       a.txt        counted
//       link         neither counted nor followed
//       sub/         neither counted nor entered
//     .korvane-mkdir-*/  staging directory (staged_mkdir.h): removed once
//                    stale, else passed over
//
// When the total has reached the root limit, the entry unchanged longest
// (by its own modification time, which for a directory moves when an entry
// is made, removed or renamed in it; order in age_order.h) is the
// candidate. A module directory is purged: its entries are unlinked and the
// directory removed. A stray file removed this pass may be the candidate
// too, and the purge of that pass then removes nothing. At most one module
// goes per pass.
#include "quota/root_quota.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "fs/dir_reader.h"
#include "fs/dir_totals.h"
#include "fs/directories.h"
#include "fs/staged_mkdir.h"
#include "messages.h"
#include "paths.h"
#include "platform/log.h"
#include "quota/age_order.h"
#include "quota/quota_rules.h"
#include "quota/scan_messages.h"

namespace korvane {
namespace {

// The module directory to purge. Its descriptor stays open from its scan
// to the purge, so the purge deletes in exactly the directory that was
// judged, whatever happens to its name in between.
// A stray file has no descriptor: chosen, it is purged by nothing.
struct purge_candidate {
    bool chosen = false;
    unique_fd dir;
    entry_age age{};
    char name[NAME_MAX + 1] = "";
};

// Holding subdirectories and nothing else, a module would stay the oldest
// for ever, its purge removing nothing, and no purge after it would ever
// run. An entry whose status cannot be read counts as one the purge can
// unlink: the purge tries it.
bool purge_removes_nothing(const dir_totals& module) {
    return module.has_subdirectory && !module.has_other_entry;
}

// Takes the entry as the candidate when it is older than the one so far.
// An entry of the current second (changed since the pass began, up to the
// clock read after its status) never qualifies.
void choose_if_oldest(purge_candidate* oldest, const struct stat& st, int64_t pass_start,
              const char* name, unique_fd* dir) {
    entry_age age = age_after(st, pass_start);
    if (!takes_purge_place(age, pass_start, oldest->chosen, oldest->age)) return;
    size_t len = strlen(name);
    if (len >= sizeof oldest->name) return;
    oldest->chosen = true;
    oldest->age = age;
    oldest->dir = dir ? std::move(*dir) : unique_fd();
    memcpy(oldest->name, name, len + 1);
}

// Unlinks every entry of the candidate, then removes it. Subdirectories
// are not entered: they, and so the module directory, stay.
void purge(int root_fd, purge_candidate* candidate) {
    inner_dir_reader module(std::move(candidate->dir));
    module.rewind();
    while (const char* name = module.next()) unlinkat(module.fd(), name, 0);
    unlinkat(root_fd, candidate->name, AT_REMOVEDIR);
}

// A staging directory is no module: never counted, opened or purged. One
// old enough that no live writer can still be renaming it (judged by its
// modification time, as the purge judges ages) was left by a killed
// writer: it is removed, as it is empty. A fresh one, or one renamed away
// while the pass looks at it, is passed over without a message.
void sweep_staging_dir(int root_fd, const char* name, time_t pass_start) {
    struct stat st;
    if (fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    entry_age age = age_after(st, pass_start);
    if (age.future || age.seconds < pass_start - STAGING_STALE_SECONDS) {
        unlinkat(root_fd, name, AT_REMOVEDIR);
    }
}

// A root that is missing or not a directory holds nothing yet: no message.
unique_fd open_root(const char* root) {
    unique_fd dir = open_dir(AT_FDCWD, root, link_policy::follow);
    if (dir.valid()) return dir;
    int err = dir.error();
    struct stat st;
    if (stat(root, &st) == 0 && S_ISDIR(st.st_mode)) {
        KORVANE_LOG(MSG_OPEN_DIR_FAIL, root, strerror(err));
    }
    return dir;
}

}  // namespace

bool enforce_root_quota(const record_context& context) {
    unique_fd root = open_root(log_root_path());
    if (!root.valid()) return false;
    return enforce_root_quota(root.get(), context);
}

bool enforce_root_quota(int root_fd, const record_context& context) {
    const char* root = log_root_path();
    dir_reader root_dir(borrowed_dir, root_fd);

    // A module whose set of files changed in the current second (one that
    // just got a new record file) never qualifies.
    const int64_t pass_start = context.now;
    purge_candidate oldest;
    uint64_t total = 0;
    while (const char* name = root_dir.next()) {
        if (is_staging_name(name)) {
            sweep_staging_dir(root_fd, name, pass_start);
            continue;
        }
        struct stat st;
        if (fstatat(root_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int err = errno;
            log_stat_failure(scanned::root, root, name, err);
            continue;
        }
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlinkat(root_fd, name, 0);
        // A stray file competes by its time; a link never does (nothing
        // reached through it is ever purged), nor does a pipe or device,
        // which stays and would block every later purge.
        if (S_ISREG(st.st_mode)) choose_if_oldest(&oldest, st, pass_start, name, nullptr);

        // Every entry is then opened as a module directory; a stray just
        // removed, or a pipe or device, reports that it could not be.
        inner_dir_reader module(open_dir(root_fd, name, link_policy::no_follow));
        if (module.fd() < 0) {
            int err = module.error();
            log_open_failure(root, name, err);
            continue;
        }
        const dir_totals figures = total_entries(module);
        total = add_size(total, figures.regular_bytes);

        if (!purge_removes_nothing(figures)) {
            unique_fd dir = module.take_descriptor();
            choose_if_oldest(&oldest, st, pass_start, name, &dir);
        }
    }

    if (!reaches_limit(total, context.limits.root) || !oldest.dir.valid()) return false;
    purge(root_fd, &oldest);
    return true;
}

}  // namespace korvane
