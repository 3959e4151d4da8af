/*
 * Counts the process's open descriptors by listing /proc/self/fd, and gives -1 when that directory
 * cannot be opened.
 */
#include "support/fd_count.h"

#include <dirent.h>

namespace korvane_test {

int count_open_fds() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}

}  // namespace korvane_test
