// Making a directory that is open to everyone from the moment its name
// appears. Clients under other user ids, several with umask 077, share the
// store: a directory made with mkdir and then given its mode would be
// closed to them for a moment, or for good when its maker is killed in
// between. Instead it is made under a staging name beside its own,
// given mode 0777, and moved into place only if nothing stands there:
//
//   parent/.korvane-mkdir-<random>/    made, mode set to 0777
//   parent/<name>/                     renamed into place (never over
//                                      an entry another writer made)
#pragma once

#include <stddef.h>

namespace korvane {

// The start of every staging name, which no module name may have. A
// staging directory is empty and never written into: readers of the store
// pass it over as no module. One is left behind only by a writer killed
// between its mkdir and its rename; the root pass removes it once it is
// STAGING_STALE_SECONDS old.
inline constexpr char STAGING_NAME_PREFIX[] = ".korvane-mkdir-";

inline constexpr long STAGING_STALE_SECONDS = 60;

inline bool is_staging_name(const char* name) {
    for (size_t i = 0; STAGING_NAME_PREFIX[i]; ++i) {
        if (name[i] != STAGING_NAME_PREFIX[i]) return false;
    }
    return true;
}

// Makes `name` (relative to `parent_fd`, or a path with AT_FDCWD) a new
// directory with mode 0777. 0 when made; -EEXIST when something already
// stands under the name; another negative errno when it cannot be made.
// Where the kernel or file system cannot rename without replacing, the
// directory is made in place and given its mode at once.
int make_open_dir(int parent_fd, const char* name);

}  // namespace korvane
