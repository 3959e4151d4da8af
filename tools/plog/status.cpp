// plog status: the store at a glance. Reads only; follows no link in the
// shared log root.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_utils.h"
#include "paths.h"
#include "quota/limits.h"
#include "settings/settings_value.h"
#include "plog.h"

namespace plog {
namespace {

constexpr int BAR_WIDTH = 20;

struct module_summary {
    std::string name;
    int files = 0;
    uint64_t bytes = 0;
    std::string newest;
    time_t newest_time = 0;
};

std::string human_size(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

std::string bar(uint64_t used, uint64_t limit) {
    double share = limit ? static_cast<double>(used) / static_cast<double>(limit) : 0;
    int filled = static_cast<int>(std::min(1.0, share) * BAR_WIDTH + 0.5);
    char text[64];
    snprintf(text, sizeof text, "[%s%s] %3.0f%%", std::string(filled, '#').c_str(),
             std::string(BAR_WIDTH - filled, '.').c_str(), share * 100);
    return text;
}

module_summary summarize(int root_fd, const char* name) {
    module_summary summary;
    summary.name = name;
    int fd = openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return summary;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return summary;
    }
    while (struct dirent* entry = readdir(dir)) {
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        ++summary.files;
        summary.bytes += static_cast<uint64_t>(st.st_size);
        if (summary.newest.empty() || st.st_mtime > summary.newest_time) {
            summary.newest = entry->d_name;
            summary.newest_time = st.st_mtime;
        }
    }
    closedir(dir);
    return summary;
}

std::vector<module_summary> list_modules(const char* root) {
    std::vector<module_summary> modules;
    DIR* dir = opendir(root);
    if (!dir) return modules;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            modules.push_back(summarize(dirfd(dir), entry->d_name));
        }
    }
    closedir(dir);
    std::sort(modules.begin(), modules.end(),
              [](const module_summary& a, const module_summary& b) { return a.name < b.name; });
    return modules;
}

}  // namespace

uint64_t limit_in_force(const char* key, uint64_t fallback) {
    const char* text = parse_xml(korvane::app_settings_path(), key);
    uint64_t bytes;
    return text && korvane::read_megabytes(text, &bytes) ? bytes : fallback;
}

int print_status(const char* root, bool root_given) {
    uint64_t file_limit = limit_in_force("file_size", korvane::DEFAULT_MAX_FILE_SIZE);
    uint64_t root_limit = limit_in_force("dir_size", korvane::DEFAULT_MAX_ROOT_SIZE);

    printf("log root     %s\n", root);
    struct statfs fs;
    if (statfs(korvane::data_partition_path(), &fs) == 0) {
        uint64_t free_bytes = static_cast<uint64_t>(fs.f_bsize) * fs.f_bfree;
        printf("free space   %llu MB on %s (writes need more than %d MB)\n",
               static_cast<unsigned long long>(free_bytes >> 20), korvane::DATA_PARTITION,
               korvane::MIN_FREE_MB);
    } else {
        printf("free space   unknown: %s cannot be queried (%s)\n", korvane::DATA_PARTITION,
               strerror(errno));
    }
    printf("limits       file %s, module %s, root %s\n", human_size(file_limit).c_str(),
           human_size(file_limit).c_str(), human_size(root_limit).c_str());

    if (is_dir(root) != 1) {
        if (root_given) {
            fprintf(stderr, "plog: the log root %s is not a readable directory\n", root);
            return 1;
        }
        printf("\nno store yet: nothing has been written\n");
        return 0;
    }
    std::vector<module_summary> modules = list_modules(root);
    uint64_t total = 0;
    for (const module_summary& m : modules) total += m.bytes;
    printf("stored       %s in %zu module(s) %s of the root limit\n", human_size(total).c_str(),
           modules.size(), bar(total, root_limit).c_str());
    if (modules.empty()) return 0;

    size_t width = 6;
    for (const module_summary& m : modules) width = std::max(width, m.name.size());
    printf("\n%-*s  files  %10s  %-*s  newest file\n", static_cast<int>(width), "module", "size",
           BAR_WIDTH + 7, "of module limit");
    for (const module_summary& m : modules) {
        printf("%-*s  %5d  %10s  %s  %s\n", static_cast<int>(width), m.name.c_str(), m.files,
               human_size(m.bytes).c_str(), bar(m.bytes, file_limit).c_str(),
               m.newest.empty() ? "-" : m.newest.c_str());
    }
    return 0;
}

}  // namespace plog
