/*
 * Performs, as plain system calls, the file work around one appended record, so that its cost can
 * be timed. design_floor holds descriptors of the log root and the module directory from its first
 * steps to its last, and opens the later module scans and the record file relative to them. The
 * scans go through list_with_status, and the write ends in the same writev, fchmod and close as
 * bare_append.
 */
#include "design_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "paths.h"

namespace korvane_bench {
namespace {

// Mirrors the record the kernel writes for getdents64: variable in length, with d_reclen giving
// the distance to the next one.
struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Lists `dir_fd` in 32 KiB batches (as the C library's directory streams
// do) and reads one status per entry; calls `per_entry` for each.
template <typename F>
void list_with_status(int dir_fd, F per_entry) {
    // Aligned to 8 because the entries, which begin with 64-bit fields, are read in place.
    alignas(8) char buffer[32768];
    for (;;) {
        long n = syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
        // Zero means the end of the directory and a negative value an error; both end the listing.
        if (n <= 0) break;
        for (long pos = 0; pos < n;) {
            auto* entry = reinterpret_cast<linux_dirent64*>(buffer + pos);
            pos += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            struct stat st;
            if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) per_entry(name, st);
        }
    }
}

void read_settings(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[8192];
    // A short read ends the loop: 20000 bytes take three reads, of 8192, 8192 and 3616 bytes.
    while (read(fd, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
    close(fd);
}

int prepare_dir(int parent_fd, const char* name) {
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fchmod(fd, 0777);
    return fd;
}

}  // namespace

void bare_append(const std::string& file, const char* text) {
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0777);
    struct iovec parts[2] = {{const_cast<char*>(text), strlen(text)}, {const_cast<char*>("\r\n"), 2}};
    ssize_t ignored = writev(fd, parts, 2);
    (void)ignored;
    // The mode given to open is reduced by the umask and counts only on creation; this sets it in
    // both cases.
    fchmod(fd, 0777);
    close(fd);
}

void design_floor(const std::string& prefix, const char* module, const char* target_name,
                  const char* text) {
    struct statfs fs;
    statfs((prefix + korvane::DATA_PARTITION).c_str(), &fs);

    std::string root_path = prefix + korvane::LOG_ROOT;
    int root = prepare_dir(AT_FDCWD, root_path.c_str());
    int module_dir = prepare_dir(root, module);

    std::string settings = prefix + korvane::APP_SETTINGS_PATH;
    read_settings(settings);

    int root_scan = open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    list_with_status(root_scan, [&](const char* name, const struct stat& st) {
        if (!S_ISDIR(st.st_mode)) return;
        int sub = openat(root_scan, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The callback is empty because the status read inside list_with_status is the cost
        // wanted.
        list_with_status(sub, [](const char*, const struct stat&) {});
        close(sub);
    });
    close(root_scan);

    int trim = openat(root, module, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    list_with_status(trim, [](const char*, const struct stat&) {});
    close(trim);

    int lookup = openat(root, module, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    list_with_status(lookup, [](const char*, const struct stat&) {});
    close(lookup);

    int fd = openat(module_dir, target_name, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC,
                    0777);
    struct iovec parts[2] = {{const_cast<char*>(text), strlen(text)}, {const_cast<char*>("\r\n"), 2}};
    ssize_t ignored = writev(fd, parts, 2);
    (void)ignored;
    fchmod(fd, 0777);
    close(fd);
    close(module_dir);
    close(root);
}

}  // namespace korvane_bench
