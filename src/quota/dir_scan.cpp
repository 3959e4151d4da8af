#include "quota/dir_scan.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

namespace korvane {

unique_dir open_dir_stream(int parent_fd, const char* name, link_policy links) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == link_policy::no_follow) flags |= O_NOFOLLOW;
    unique_fd fd(retry_eintr([&] { return openat(parent_fd, name, flags); }));
    if (!fd.valid()) return nullptr;
    unique_dir dir(fdopendir(fd.get()));
    if (dir) fd.release();
    return dir;
}

const struct dirent* next_entry(DIR* dir) {
    while (const struct dirent* entry = readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        return entry;
    }
    return nullptr;
}

uint64_t add_size(uint64_t total, uint64_t size) {
    return size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

shown_entry::shown_entry(const char* dir, const char* name) {
    snprintf(text_, sizeof text_, "%s/%s", dir, name);
}

}  // namespace korvane
