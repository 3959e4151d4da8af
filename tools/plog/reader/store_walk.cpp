/*
 * Fills a store_walk from one of three sources: an export bundle, a directory store, or no store
 * at all, which is a success with no modules. A bundle is loaded whole into one memory file and
 * its files are grouped by module; a directory is listed module by module through the root's
 * descriptor. A module that cannot be opened or listed is counted in failures and the walk goes
 * on, so a true result can still be partial. The lookups by name are binary searches and rely on
 * sorted names.
 */
#include "reader/store_walk.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "reader/record_time.h"

namespace plog {
namespace {

bool is_selected(const reading_options& options, const std::string& module) {
    return options.modules.empty() ||
           std::find(options.modules.begin(), options.modules.end(), module) !=
               options.modules.end();
}

bool file_selected(const reading_options& options, const std::string& name) {
    return options.file_selects(name);
}

bool walk_bundle(const reading_options& options, store_walk* walk) {
    std::vector<bundle_file> files;
    std::string manifest;
    bundle_load loaded = load_bundle(options.root.c_str(), &walk->bundle_memory, &files, &manifest);
    if (loaded == bundle_load::failed) return false;
    walk->bundle_truncated = loaded == bundle_load::truncated;
    walk->kind = store_walk::kind::bundle;
    walk->manifest = read_manifest_frame(manifest);
    for (bundle_file& f : files) {
        // Only the last module is compared, so a module's files must lie together in the bundle:
        // a, a, b gives two modules, a, b, a would give three.
        if (walk->modules.empty() || walk->modules.back().name != f.module) {
            walk->modules.emplace_back();
            walked_module& m = walk->modules.back();
            m.name = f.module;
            m.selected = is_selected(options, f.module);
            m.listed = m.selected;
        }
        walked_module& m = walk->modules.back();
        // Kept before the --file test, so holds_file() also knows the files that --file leaves
        // out.
        m.all_names.push_back(f.name);
        if (!m.selected || !file_selected(options, f.name)) continue;
        m.files.push_back({f.name, f.base, f.size, f.modified, f.modified_nanoseconds});
    }
    return true;
}

void list_module(int root_fd, size_t open_modules, size_t* opened, walked_module* m,
                 const reading_options& options, int* failures) {
    unique_fd fd = open_module_or_report(root_fd, m->name);
    if (!fd.valid()) {
        m->error = errno;
        ++*failures;
        return;
    }
    int error = 0;
    m->all_names = list_file_names(fd.get(), &error);
    if (error) {
        fprintf(stderr, "plog: %s: cannot be listed: %s\n", shown_name(m->name).c_str(),
                strerror(error));
        m->error = error;
        ++*failures;
    }
    // Set even when the listing broke off: the names read so far are used, and error marks them as
    // incomplete.
    m->listed = true;
    for (const std::string& name : m->all_names) {
        if (file_selected(options, name)) m->files.push_back({name});
    }
    // The count runs across modules: with open_modules 2 and five modules opened, the first two
    // keep their descriptor and the others close theirs on return.
    if (*opened < open_modules) {
        m->fd = std::move(fd);
        ++*opened;
    }
}

}  // namespace

const walked_module* store_walk::module(const std::string& name) const {
    auto it = std::lower_bound(modules.begin(), modules.end(), name,
                               [](const walked_module& m, const std::string& n) { return m.name < n; });
    // lower_bound gives the first name not less than the one sought: b among a and c lands on c,
    // hence the equality test.
    return it != modules.end() && it->name == name ? &*it : nullptr;
}

bool store_walk::holds_file(const std::string& module_name, const std::string& name) const {
    const walked_module* m = module(module_name);
    return m && m->listed && std::binary_search(m->all_names.begin(), m->all_names.end(), name);
}

bool walk_store(const reading_options& options, size_t open_modules, store_walk* walk) {
    if (options.root_given && is_bundle_path(options.root.c_str())) return walk_bundle(options, walk);
    // No store yet where the library writes: nothing to read.
    if (!options.root_given && access(options.root.c_str(), F_OK) != 0 && errno == ENOENT) {
        walk->kind = store_walk::kind::absent;
        return true;
    }
    walk->root = open_store_root(options.root.c_str());
    if (!walk->root.valid()) return false;
    walk->kind = store_walk::kind::directory;
    int error = 0;
    std::vector<std::string> names = list_modules(walk->root.get(), {}, &error);
    if (error) {
        fprintf(stderr, "plog: the log root %s cannot be listed: %s\n", options.root.c_str(),
                strerror(error));
        ++walk->failures;
    }
    // A module directory given as the root holds record files itself.
    for (const std::string& name : list_file_names(walk->root.get())) {
        local_seconds stamp;
        if (read_name_stamp(name, &stamp)) ++walk->root_record_files;
    }
    size_t opened = 0;
    for (std::string& name : names) {
        // Modules that --module leaves out are entered too, unselected and without file names.
        walk->modules.emplace_back();
        walked_module& m = walk->modules.back();
        m.name = std::move(name);
        m.selected = is_selected(options, m.name);
        if (m.selected) list_module(walk->root.get(), open_modules, &opened, &m, options, &walk->failures);
    }
    return true;
}

}  // namespace plog
