// show --disk-usage (journalctl's): what the record files of the modules
// selected take up in the file system, and the bytes they hold; for a
// bundle, the bytes of its files. The same walk as show's, so the two
// agree on the files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "commands/commands.h"
#include "reader/failure.h"
#include "reader/store_files.h"
#include "reader/store_walk.h"
#include "output/text_figures.h"

namespace plog {

int print_disk_usage(reading_options& options) {
    store_walk walk;
    if (!walk_store(options, 0, &walk)) return EXIT_FAILED;
    uint64_t bytes = 0, on_disk = 0;
    size_t files = 0, modules = 0;
    int failures = walk.failures;
    for (const walked_module& m : walk.modules) {
        if (!m.listed) continue;
        ++modules;
        unique_fd dir;
        if (walk.kind == store_walk::kind::directory) dir = open_module(walk.root.get(), m.name);
        for (const walked_file& f : m.files) {
            struct stat st;
            if (walk.kind == store_walk::kind::bundle) {
                bytes += f.size;
            } else if (!dir.valid() || fstatat(dir.get(), f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // deleted since the listing
            } else {
                bytes += static_cast<uint64_t>(st.st_size);
                on_disk += static_cast<uint64_t>(st.st_blocks) * 512;
            }
            ++files;
        }
    }
    if (walk.kind == store_walk::kind::bundle) {
        printf("Record files take up %s in the bundle (%zu files in %zu modules).\n",
               human_size(bytes).c_str(), files, modules);
    } else {
        printf("Record files take up %s in the file system (%s of records, %zu files in %zu "
               "modules).\n",
               human_size(on_disk).c_str(), human_size(bytes).c_str(), files, modules);
    }
    return failures ? EXIT_FAILED : EXIT_OK;
}

}  // namespace plog
