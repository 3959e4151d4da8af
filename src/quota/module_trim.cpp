// The per-module bound, two passes per record written:
//
//   pass one   through the writer's descriptor of the directory, a status
//              reading per entry: count and total the regular files
//              directly in it (links and subdirectories are passed over)
//   pass two   only at the limit: list the regular files with their
//              modification times and sizes, one place per file counted
//   then       unlink the least recently modified one, when the files
//              listed still add up to the limit
//
// One file goes per call, so a directory far over its limit shrinks one
// file per record written.
#include "quota/module_trim.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <utility>

#include "fs/dir_reader.h"
#include "fs/dir_totals.h"
#include "fs/directories.h"
#include "messages.h"
#include "paths.h"
#include "platform/log.h"
#include "platform/mapped_memory.h"
#include "quota/scan_messages.h"
#include "quota/quota_rules.h"
#include "quota/trim_candidates.h"

namespace korvane {
const trim_place* choose_trim_place(const trim_place* places, size_t count, uint64_t limit) {
    uint64_t listed = 0;
    for (size_t i = 0; i < count; ++i) listed = add_size(listed, places[i].size);
    if (!reaches_limit(listed, limit)) return nullptr;
    const size_t chosen = trim_choice(count, [places](size_t i) { return places[i].age; });
    const trim_place& oldest = places[chosen];
    return oldest.name[0] != '\0' ? &oldest : nullptr;
}

namespace {

// Pass one: the count and total of the regular files directly in the
// directory, listed through the caller's descriptor. Its listing buffer
// ends with this call, so only one is ever on the stack.
dir_totals count_files(int module_fd, const char* shown_path) {
    dir_reader dir(borrowed_dir, module_fd);
    return total_entries(
        dir,
        [shown_path](const char* name, int err) {
            log_stat_failure(scanned::module_dir, shown_path, name, err);
        },
        no_hook{});
}

// Pass two: fills the places in listing order, at most `count` of them.
// Gives the descriptor back for the deletion.
unique_fd list_files(unique_fd dir_fd, trim_place* places, size_t count, int64_t pass_start) {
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
        places[filled].age = age_after(st, pass_start);
        places[filled].size = static_cast<uint64_t>(st.st_size);
        ++filled;
    }
    return again.take_descriptor();
}

}  // namespace

void trim_module_dir(int module_fd, const char* shown_path, const record_context& context) {
    if (module_fd < 0) return;

    const dir_totals totals = count_files(module_fd, shown_path);
    const size_t count = totals.regular_files;
    if (!reaches_limit(totals.regular_bytes, context.limits.module) || count == 0) return;

    // The second pass lists the same directory through a descriptor of its
    // own (the one the deletion then uses), never through its path.
    unique_fd again = open_dir(module_fd, ".", link_policy::follow);
    if (!again.valid()) {
        int err = again.error();
        KORVANE_LOG(MSG_OPEN_DIR_AGAIN_FAIL, shown_path, strerror(err));
        return;
    }

    mapped_array<trim_place> places(count);
    if (!places) return;
    again = list_files(std::move(again), places.get(), count, context.now);

    const trim_place* oldest = choose_trim_place(places.get(), count, context.limits.module);
    if (oldest) unlinkat(again.get(), oldest->name, 0);
}

}  // namespace korvane
