// plog status: the store at a glance. Reads only; follows no link in the
// shared log root.
#include <errno.h>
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

#include "fs/dir_reader.h"
#include "fs/dir_totals.h"
#include "fs/directories.h"
#include "korvane_utils.h"
#include "paths.h"
#include "plog.h"
#include "quota/limits.h"
#include "store/free_space.h"

namespace plog {
namespace {

// Cells between the brackets. The heading in print_status pads its column to BAR_WIDTH + 7, the
// length bar yields up to 999%: two brackets, a space, three digits and the percent sign.
constexpr int BAR_WIDTH = 20;

// One table row. When error is set the other figures cover only what was listed before the
// failure, yet print_status still adds bytes to the stored total.
struct module_summary {
    std::string name;
    int files = 0;
    uint64_t bytes = 0;
    std::string newest;
    time_t newest_time = 0;
    int error = 0;  // the module directory cannot be read
};

// Divides by 1024 until the value drops below that or TiB is reached, so 1536 gives "1.5 KiB" and
// 2048 TiB stays "2048.0 TiB". Plain bytes are printed from the integer, without a decimal.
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

// A zero limit shows as 0% instead of dividing by zero. The figure may pass 100% while the bar
// stops at full: 30 of 40 draws 15 cells and 75%, 120 of 40 draws 20 cells and 300%.
std::string bar(uint64_t used, uint64_t limit) {
    double share = limit ? static_cast<double>(used) / static_cast<double>(limit) : 0;
    // The clamp keeps filled within 0 to BAR_WIDTH; a larger value would make the count of dots
    // below negative. Adding 0.5 rounds to the nearest cell.
    int filled = static_cast<int>(std::min(1.0, share) * BAR_WIDTH + 0.5);
    char text[64];
    snprintf(text, sizeof text, "[%s%s] %3.0f%%", std::string(filled, '#').c_str(),
             std::string(BAR_WIDTH - filled, '.').c_str(), share * 100);
    return text;
}

// Totals a module as the quota passes do, and finds its newest file.
module_summary summarize(int root_fd, const char* name) {
    module_summary summary;
    summary.name = name;
    korvane::dir_reader dir(korvane::open_dir(root_fd, name, korvane::link_policy::no_follow));
    if (dir.fd() < 0) {
        summary.error = errno;
        return summary;
    }
    korvane::dir_totals_hooks hooks;
    // The hook captures nothing and reaches the summary through context. Testing for an empty name
    // lets the first file in whatever its time, and the strict comparison keeps the earlier listed
    // of two files with equal times.
    hooks.on_regular = [](void* context, const char* file, const struct stat& st) {
        auto* m = static_cast<module_summary*>(context);
        if (m->newest.empty() || st.st_mtime > m->newest_time) {
            m->newest = file;
            m->newest_time = st.st_mtime;
        }
    };
    hooks.context = &summary;
    // total_entries returns only totals, so a broken listing shows in errno alone; a value left by
    // an earlier call would mark a readable module as failed.
    errno = 0;
    korvane::dir_totals totals = korvane::total_entries(dir, hooks);
    summary.error = errno;  // the listing broke off
    summary.files = totals.regular_files;
    summary.bytes = totals.regular_bytes;
    return summary;
}

// The root itself may be a link, but its entries are examined unfollowed, so a link to a directory
// is not taken for a module. An entry that vanishes before fstatat is passed over.
std::vector<module_summary> list_modules(const char* root) {
    std::vector<module_summary> modules;
    korvane::dir_reader dir(korvane::open_dir(AT_FDCWD, root, korvane::link_policy::follow));
    while (const char* name = dir.next()) {
        struct stat st;
        if (fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            modules.push_back(summarize(dir.fd(), name));
        }
    }
    std::sort(modules.begin(), modules.end(),
              [](const module_summary& a, const module_summary& b) { return a.name < b.name; });
    return modules;
}

// The settings value of `key`, "" when the lookup gives none.
std::string setting(const char* key) {
    const char* text = parse_xml(korvane::app_settings_path(), key);
    return text ? text : "";
}

}  // namespace

// gather_store_stats takes its limits from here too, so both reports measure against the same
// settings.
korvane::store_limits limits_in_force() {
    const std::string file_size = setting("file_size");
    const std::string dir_size = setting("dir_size");
    return korvane::apply_size_settings(korvane::DEFAULT_LIMITS, file_size.c_str(),
                                        dir_size.c_str());
}

// Returns 1 when a root named by the caller fails the directory test or a module could not be
// read, else 0. Failing to query the free space changes only the printed line.
int print_status(const char* root, bool root_given) {
    const korvane::store_limits limits = limits_in_force();

    printf("log root     %s\n", root);
    struct statfs fs;
    if (statfs(korvane::data_partition_path(), &fs) == 0) {
        uint64_t free_mb = korvane::free_megabytes(static_cast<uint64_t>(fs.f_bsize),
                                                   static_cast<uint64_t>(fs.f_bfree));
        printf("free space   %llu MB on %s (writes need more than %d MB)\n",
               static_cast<unsigned long long>(free_mb), korvane::DATA_PARTITION,
               korvane::MIN_FREE_MB);
    } else {
        printf("free space   unknown: %s cannot be queried (%s)\n", korvane::DATA_PARTITION,
               strerror(errno));
    }
    printf("limits       file %s, module %s, root %s\n", human_size(limits.file).c_str(),
           human_size(limits.module).c_str(), human_size(limits.root).c_str());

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
    for (const module_summary& m : modules) total = korvane::add_size(total, m.bytes);
    printf("stored       %s in %zu module(s) %s of the root limit\n", human_size(total).c_str(),
           modules.size(), bar(total, limits.root).c_str());
    if (modules.empty()) return 0;

    // Starts at the length of the heading "module", so short names do not pull the columns out of
    // line.
    size_t width = 6;
    for (const module_summary& m : modules) width = std::max(width, m.name.size());
    printf("\n%-*s  files  %10s  %-*s  newest file\n", static_cast<int>(width), "module", "size",
           BAR_WIDTH + 7, "of module limit");
    int unreadable = 0;
    for (const module_summary& m : modules) {
        if (m.error) {
            printf("%-*s  cannot be read: %s\n", static_cast<int>(width), m.name.c_str(),
                   strerror(m.error));
            fprintf(stderr, "plog: %s: cannot be read: %s\n", m.name.c_str(), strerror(m.error));
            ++unreadable;
            continue;
        }
        printf("%-*s  %5d  %10s  %s  %s\n", static_cast<int>(width), m.name.c_str(), m.files,
               human_size(m.bytes).c_str(), bar(m.bytes, limits.module).c_str(),
               m.newest.empty() ? "-" : m.newest.c_str());
    }
    return unreadable ? 1 : 0;
}

}  // namespace plog
