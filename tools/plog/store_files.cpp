/*
 * Lists and opens the parts of a log store through directory descriptors: first the root, then
 * module directories relative to it, then record files relative to their module. Both listings go
 * through list_entries, which sorts the names and leaves out entries it cannot examine. A name may
 * change between listing and opening, so open_record_file judges the descriptor it got and not the
 * listing. Callers must keep a directory descriptor open while they work below it.
 */
#include "store_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "platform/retry_eintr.h"

namespace plog {
namespace {

// O_NOFOLLOW guards only the last path component, so names are opened one level at a time.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_dot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Entries of `dir_fd` whose type (links not followed) passes `keep`.
template <typename Keep>
std::vector<std::string> list_entries(int dir_fd, Keep keep) {
    std::vector<std::string> names;
    // Opening "." gives a separate read position, so the caller's descriptor is not moved and the
    // same directory can be listed again.
    int fd = korvane::retry_eintr([&] { return openat(dir_fd, ".", DIR_FLAGS); });
    if (fd < 0) return names;
    korvane::unique_dir dir(fdopendir(fd));
    if (!dir) {
        // fdopendir takes over the descriptor only on success; after a failure it is still ours to
        // close.
        close(fd);
        return names;
    }
    while (struct dirent* entry = readdir(dir.get())) {
        if (is_dot(entry->d_name)) continue;
        struct stat st;
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (keep(st)) names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

unique_fd open_store_root(const char* root) {
    unique_fd fd(korvane::retry_eintr([&] { return open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid()) {
        // Saved first, since fprintf may change errno.
        int error = errno;
        fprintf(stderr, "plog: the log root %s cannot be read: %s\n", root, strerror(error));
    }
    return fd;
}

std::vector<std::string> list_modules(int root_fd, const std::vector<std::string>& wanted) {
    std::vector<std::string> modules =
        list_entries(root_fd, [](const struct stat& st) { return S_ISDIR(st.st_mode); });
    // Keeps the sorted order; wanted names with no directory in the root drop out silently.
    if (!wanted.empty()) {
        modules.erase(std::remove_if(modules.begin(), modules.end(),
                                     [&](const std::string& m) {
                                         return std::find(wanted.begin(), wanted.end(), m) ==
                                                wanted.end();
                                     }),
                      modules.end());
    }
    return modules;
}

unique_fd open_module(int root_fd, const std::string& module) {
    return unique_fd(
        korvane::retry_eintr([&] { return openat(root_fd, module.c_str(), DIR_FLAGS); }));
}

unique_fd open_module_or_report(int root_fd, const std::string& module) {
    unique_fd fd = open_module(root_fd, module);
    if (!fd.valid()) {
        int error = errno;
        fprintf(stderr, "plog: %s: cannot be read: %s\n", module.c_str(), strerror(error));
    }
    return fd;
}

std::vector<std::string> list_file_names(int module_fd) {
    return list_entries(module_fd, [](const struct stat& st) { return !S_ISDIR(st.st_mode); });
}

open_result open_record_file(int module_fd, const std::string& module, const std::string& name,
                             unique_fd* fd, struct stat* st, bool quiet_when_gone) {
    // O_NONBLOCK lets the open of a FIFO return at once, and the type check below then turns it
    // away. *fd is valid only when the result is opened; the other paths leave it reset.
    fd->reset(korvane::retry_eintr([&] {
        return openat(module_fd, name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    // Set for files passed over by rule, as against those that failed. Type and link count come
    // from the open descriptor, so they describe the very file that will be read.
    const char* skip = nullptr;
    if (!fd->valid()) {
        int error = errno;
        if (error == ELOOP) {
            skip = "a link";
        } else if (error == ENXIO) {
            skip = "not a regular file";  // a socket
        } else if (error == ENOENT && quiet_when_gone) {
            return open_result::failed;
        } else {
            fprintf(stderr, "plog: %s/%s: cannot be read: %s\n", module.c_str(), name.c_str(),
                    strerror(error));
            return open_result::failed;
        }
    } else if (fstat(fd->get(), st) != 0) {
        int error = errno;
        fprintf(stderr, "plog: %s/%s: cannot be read: %s\n", module.c_str(), name.c_str(),
                strerror(error));
        fd->reset();
        return open_result::failed;
    } else if (!S_ISREG(st->st_mode)) {
        skip = "not a regular file";
    } else if (st->st_nlink > 1) {
        skip = "has other hard links";
    }
    if (skip) {
        fprintf(stderr, "plog: %s/%s: skipped (%s)\n", module.c_str(), name.c_str(), skip);
        fd->reset();
        return open_result::skipped;
    }
    return open_result::opened;
}

}  // namespace plog
