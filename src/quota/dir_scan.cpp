#include "quota/dir_scan.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

namespace korvane {

unique_fd open_dir_fd(int parent_fd, const char* name, link_policy links) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == link_policy::no_follow) flags |= O_NOFOLLOW;
    return unique_fd(retry_eintr([&] { return openat(parent_fd, name, flags); }));
}

shown_entry::shown_entry(const char* dir, const char* name) {
    snprintf(text_, sizeof text_, "%s/%s", dir, name);
}

}  // namespace korvane
