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
#include "parts/library_calls.h"
#include "paths.h"
#include "commands/commands.h"
#include "commands/plog.h"
#include "reader/reading_options.h"
#include "quota/limits.h"
#include "store/free_space.h"
#include "reader/bundle_reader.h"
#include "reader/byte_scan.h"
#include "output/json_text.h"
#include "output/record_output.h"
#include "reader/indexed_spans.h"
#include "reader/record_reader.h"
#include "reader/store_files.h"
#include "reader/store_walk.h"
#include "output/text_figures.h"

namespace plog {
namespace {

// One module's row, filled by summarize from a directory or by summarize_bundle from a bundle. For
// the latter `error` stays 0.
struct module_summary {
    std::string name;
    int files = 0;
    uint64_t bytes = 0;
    std::string newest;
    // Belongs to `newest` and is set together with it; it means nothing while `newest` is empty.
    struct timespec newest_time = {0, 0};
    // While false, the two times below are mere zeros and print as null. They are looked up for
    // --json alone.
    bool has_records = false;
    local_seconds oldest_record = 0;
    local_seconds newest_record = 0;
    int error = 0;  // the module directory cannot be read
};

// Seconds decide and nanoseconds break a tie, so {6, 0} is later than {5, 900}. Equal times give
// false, which keeps the first file seen as the newest.
bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The first call sets both ends, whatever the zeros held, so the flag may be raised only after
// both tests. A span of 100 to 200 widened by 50 to 120 becomes 50 to 200.
void widen(module_summary* m, local_seconds oldest, local_seconds newest) {
    if (!m->has_records || oldest < m->oldest_record) m->oldest_record = oldest;
    if (!m->has_records || newest > m->newest_record) m->newest_record = newest;
    m->has_records = true;
}

// Widens the module's span of record times by the records of one file,
// handing them to `spans` (when given) for the index.
// `base`: where the file's bytes start in what `fd` reads (a bundle's).
void add_record_times(module_summary* m, unique_fd fd, const struct stat& st, const std::string& name,
                      uint64_t base = 0, indexed_spans* spans = nullptr) {
    // The reader takes over the descriptor, and the size in `st` bounds how far it reads.
    record_reader reader(std::move(fd), 0, static_cast<uint64_t>(st.st_size), times_of_file(name, st));
    reader.set_base(base);
    record_entry entry;
    // Stops at the first step that is not a record; the span found up to there is kept.
    while (reader.next(true, &entry) == record_reader::step::record) {
        // Each record's time is compared, so the result does not depend on the times rising within
        // a file.
        widen(m, entry.time, entry.time);
        if (spans) spans->add(entry);
    }
}

// The record times of a directory store's modules (status --json): from
// the store's index where it holds a file, else by reading every record
// of the file (and indexing it); `quiet_skips`: -q.
void find_record_times(const store_walk& walk, bool quiet_skips, std::vector<module_summary>* modules) {
    indexed_spans spans;
    // When the index cannot be loaded, each file is read in full, nothing is handed to `spans`,
    // and nothing is saved at the end.
    bool indexed = spans.load(walk.root.get());
    for (module_summary& m : *modules) {
        const walked_module* walked = walk.module(m.name);
        if (!walked) continue;
        unique_fd dir = open_module(walk.root.get(), m.name);
        // A module that cannot be opened is passed over and keeps has_records false, so its times
        // come out as null.
        if (!dir.valid()) continue;
        for (const walked_file& file : walked->files) {
            unique_fd fd;
            struct stat st;
            open_note note;
            note.quiet_skips = quiet_skips;
            // A file that does not open adds nothing to the span, and the other files of the
            // module still count.
            if (open_record_file(dir.get(), m.name, file.name, &fd, &st, &note) != open_result::opened) continue;
            record_span span;
            if (indexed && spans.span(m.name, file.name, fd.get(), st, &span)) {
                // The index may know a file as having no records. Widening by its span then would
                // bring in times that belong to no record.
                if (span.any) widen(&m, span.oldest, span.newest);
                continue;
            }
            // begin and end bracket the records of one file; the add calls in between come from
            // add_record_times.
            if (indexed) spans.begin(m.name, file.name, st);
            // The descriptor is moved away here, so it must not be used after this call.
            add_record_times(&m, std::move(fd), st, file.name, 0, indexed ? &spans : nullptr);
            if (indexed) spans.end();
        }
    }
    if (indexed) spans.save(walk);
}

// The modules of a bundle, summed from its files.
void summarize_bundle(const store_walk& walk, bool with_times, std::vector<module_summary>* modules) {
    for (const walked_module& walked : walk.modules) {
        modules->emplace_back();
        // The reference holds for this round only: the next emplace_back may move the elements, so
        // it is taken anew each time.
        module_summary& m = modules->back();
        m.name = walked.name;
        for (const walked_file& f : walked.files) {
            ++m.files;
            m.bytes = korvane::add_size(m.bytes, f.size);
            struct timespec modified = {f.modified, f.modified_nanoseconds};
            // The empty test lets the first file in whatever its time, even one of zero, which
            // would not be later than the initial value.
            if (m.newest.empty() || later(modified, m.newest_time)) {
                m.newest = f.name;
                m.newest_time = modified;
            }
            if (!with_times) continue;
            // A bundled file has no stat of its own, so one is made up with its size and its
            // modification time in seconds; the other fields stay zero.
            struct stat st = {};
            st.st_size = static_cast<off_t>(f.size);
            st.st_mtime = f.modified;
            // The reader closes the descriptor it is given, so it gets a duplicate and the walk's
            // own stays open for the next file. The 3 keeps the duplicate off the standard
            // streams.
            unique_fd copy(fcntl(walk.bundle_memory.get(), F_DUPFD_CLOEXEC, 3));
            if (!copy.valid()) continue;
            add_record_times(&m, std::move(copy), st, f.name, f.base);
        }
    }
}

// `,"<key>_base64":"..."` for a name that is not UTF-8 (its exact bytes,
// as show's JSON carries them), else nothing.
std::string base64_key(const char* key, const std::string& name) {
    // A valid name needs no second key, and the empty result lets callers append it without a
    // test.
    if (is_valid_utf8(name)) return std::string();
    // The buffer is first made as long as the encoding can get, then cut to the end that
    // write_base64 returns.
    std::string text(base64_bound(name.size()), '\0');
    text.resize(static_cast<size_t>(write_base64(&text[0], name) - text.data()));
    return std::string(",\"") + key + "_base64\":\"" + text + "\"";
}

// The quotes are added without escaping, which holds for a formatted time but would not for free
// text.
std::string json_time(bool known, local_seconds t) {
    return known ? "\"" + format_local_seconds(t) + "\"" : "null";
}

std::string json_number(uint64_t n) { return std::to_string(n); }

// Totals a module as the quota passes do, and finds its newest file.
module_summary summarize(int root_fd, const char* name) {
    module_summary summary;
    summary.name = name;
    // With no_follow a link in place of a module directory is not followed, so the totals stay
    // within the log root.
    korvane::dir_reader dir(korvane::open_dir(root_fd, name, korvane::link_policy::no_follow));
    // The summary goes back with its name and error alone, and the module still gets a row.
    if (dir.fd() < 0) {
        summary.error = dir.error();
        return summary;
    }
    korvane::dir_totals_hooks hooks;
    // The lambda captures nothing; the summary reaches it through `context`, which is why
    // hooks.context must be set before total_entries runs.
    hooks.on_regular = [](void* context, const char* file, const struct stat& st) {
        auto* m = static_cast<module_summary*>(context);
        if (m->newest.empty() || later(st.st_mtim, m->newest_time)) {
            m->newest = file;
            m->newest_time = st.st_mtim;
        }
    };
    hooks.context = &summary;
    // total_entries returns no status, so a broken listing is told by errno. A value left from an
    // earlier call would look like a failure, and any call put between it and the read below could
    // change it.
    errno = 0;
    korvane::dir_totals totals = korvane::total_entries(dir, hooks);
    summary.error = errno;  // the listing broke off
    // The totals counted before a break are kept next to the error; the JSON form shows both.
    summary.files = totals.regular_files;
    summary.bytes = totals.regular_bytes;
    return summary;
}

// The modules the walk found (staging directories passed over).
std::vector<module_summary> summarize_modules(const store_walk& walk) {
    std::vector<module_summary> modules;
    for (const walked_module& m : walk.modules) modules.push_back(summarize(walk.root.get(), m.name.c_str()));
    return modules;
}

// The settings value of `key`, "" when the lookup gives none.
std::string setting(const char* key) {
    // Without the library the value is empty, the same as for a key that is not set.
    const korvane_calls* library = load_korvane("status");
    if (!library) return "";
    // The null test comes first because building a std::string from a null pointer is undefined.
    const char* text = library->parse_xml(korvane::app_settings_path(), key);
    return text ? text : "";
}

}  // namespace

// The two settings are applied on top of the library's defaults. The strings are held in locals so
// that the pointers passed on stay valid during the call.
korvane::store_limits limits_in_force() {
    const std::string file_size = setting("file_size");
    const std::string dir_size = setting("dir_size");
    return korvane::apply_size_settings(korvane::DEFAULT_LIMITS, file_size.c_str(),
                                        dir_size.c_str());
}

// The names that "limits_source" carries in the JSON of both status and stats, so a changed word
// changes both. The switch has no default, which lets a compiler warn when a source is added; the
// last return serves values outside the enum.
const char* limits_source_name(limits_source source) {
    switch (source) {
        case limits_source::settings: return "settings";
        case limits_source::manifest: return "manifest";
        case limits_source::defaults: return "defaults";
    }
    return "defaults";
}

// Shared by the text forms of status and stats. Limits from the settings get no remark, as they
// are the ones in force here.
void print_limits_line(const korvane::store_limits& limits, limits_source source) {
    const char* whose = source == limits_source::manifest
                            ? " (the device's, from the manifest)"
                        : source == limits_source::defaults
                            ? " (the library's defaults: a copy holds no settings)"
                            : "";
    printf("limits       file %s, module %s, root %s%s\n", human_size(limits.file).c_str(),
           human_size(limits.module).c_str(), human_size(limits.root).c_str(), whose);
}

// Whether --root names another store than the library's own: a copy,
// whose device's free space and settings are not this machine's.
bool is_copy(const reading_options& options) {
    // Naming the library's own root with --root does not make it a copy. The paths are compared as
    // text, so the same directory spelled another way counts as one.
    return options.root_given && options.root != korvane::log_root_path();
}

shown_limits limits_of(const reading_options& options, bool bundle, const store_walk& walk) {
    // The order of preference: the settings for the library's own store, then a bundle's manifest
    // if it holds limits, then the defaults. The machine's settings are not used for a copy, since
    // they say nothing about the device it came from.
    if (!is_copy(options)) return {limits_in_force(), limits_source::settings};
    const manifest_frame& m = walk.manifest;
    if (bundle && m.has_limits) {
        return {m.limits, limits_source::manifest};
    }
    return {korvane::DEFAULT_LIMITS, limits_source::defaults};
}

namespace {

// Two cases leave `known` false: the query failed and `error` says why, or it was not made, as for
// a bundle, and `error` is 0.
struct free_space {
    bool known = false;
    uint64_t megabytes = 0;
    int error = 0;
};

free_space read_free_space() {
    free_space space;
    struct statfs fs;
    // Asks about the data partition of the running machine, whatever --root says; the printing
    // code words the result by `copy`.
    if (statfs(korvane::data_partition_path(), &fs) == 0) {
        space.known = true;
        // f_bfree also counts blocks reserved for the superuser, so the figure can be larger than
        // what an ordinary process may fill.
        space.megabytes = korvane::free_megabytes(static_cast<uint64_t>(fs.f_bsize),
                                                  static_cast<uint64_t>(fs.f_bfree));
    } else {
        // errno is saved at once, before another call can change it.
        space.error = errno;
    }
    return space;
}


void print_json(const char* root, bool bundle, bool stored, const free_space& space,
                const shown_limits& shown, bool copy, const std::vector<module_summary>& modules) {
    const korvane::store_limits& limits = shown.limits;
    uint64_t total = 0;
    for (const module_summary& m : modules) total = korvane::add_size(total, m.bytes);
    std::string out = "{";
    out += std::string("\"") + (bundle ? "bundle" : "log_root") + "\":" + json_quoted(root);
    // For a bundle the free space keys are left out altogether. For a directory they are present,
    // with null when the query failed.
    if (!bundle) {
        out += ",\"free_megabytes\":" + (space.known ? json_number(space.megabytes) : "null");
        out += ",\"min_free_megabytes\":" + std::to_string(korvane::MIN_FREE_MB);
        out += std::string(",\"free_space_of\":\"") + (copy ? "this_machine" : "device") + "\"";
    }
    out += ",\"limits\":{\"file_size\":" + json_number(limits.file) +
           ",\"module_size\":" + json_number(limits.module) +
           ",\"root_size\":" + json_number(limits.root) + "}";
    out += std::string(",\"limits_source\":\"") + limits_source_name(shown.source) + "\"";
    out += ",\"stored\":" + std::string(stored ? "true" : "false");
    out += ",\"bytes\":" + json_number(total);
    out += ",\"modules\":[";
    for (size_t i = 0; i < modules.size(); ++i) {
        const module_summary& m = modules[i];
        if (i) out += ',';
        // The base64 key follows its plain one when the name is not valid UTF-8, so that the exact
        // bytes can be recovered. The "error" key appears only for a module with an error.
        out += "{\"module\":" + json_quoted(m.name) + base64_key("module", m.name) +
               ",\"files\":" + std::to_string(m.files) +
               ",\"bytes\":" + json_number(m.bytes) + ",\"newest_file\":" +
               (m.newest.empty() ? "null" : json_quoted(m.newest) + base64_key("newest_file", m.newest)) +
               ",\"oldest_record\":" + json_time(m.has_records, m.oldest_record) +
               ",\"newest_record\":" + json_time(m.has_records, m.newest_record) +
               (m.error ? ",\"error\":" + json_quoted(strerror(m.error)) : std::string()) + "}";
    }
    out += "]}\n";
    fputs(out.c_str(), stdout);
}

}  // namespace

// The head of the text form: the root, the free space and the limits,
// each said to be this machine's or the device's where a copy is read.
void print_head(const char* root, bool bundle, bool copy, const free_space& space,
                const shown_limits& shown) {
    // Both labels are padded to twelve characters, so the values line up with the lines below.
    printf("%s %s\n", bundle ? "bundle      " : "log root    ", root);
    // The copy is tested first: the minimum for writes belongs to the device's own partition and
    // is not quoted for another machine.
    if (!bundle && space.known && copy) {
        printf("free space   %llu MB on %s of this machine, not the device's\n",
               static_cast<unsigned long long>(space.megabytes), korvane::DATA_PARTITION);
    } else if (!bundle && space.known) {
        printf("free space   %llu MB on %s (writes need more than %d MB)\n",
               static_cast<unsigned long long>(space.megabytes), korvane::DATA_PARTITION,
               korvane::MIN_FREE_MB);
    } else if (!bundle) {
        printf("free space   unknown: %s cannot be queried (%s)\n", korvane::DATA_PARTITION,
               strerror(space.error));
    }
    print_limits_line(shown.limits, shown.source);
}

int read_status(reading_options& options) {
    const char* root = options.root.c_str();
    // A bundle is looked for only when --root was given; the default root is taken as a directory.
    bool bundle = options.root_given && is_bundle_path(root);
    free_space space;
    if (!bundle) space = read_free_space();

    std::vector<module_summary> modules;
    bool stored = true;
    store_walk walk;
    const korvane_calls* library = load_korvane("status");
    if (!library) return 1;
    // A missing directory is an error when the user named it, but for the default root it means
    // that nothing was logged yet.
    if (!bundle && library->is_dir(root) != 1) {
        if (options.root_given) {
            fprintf(stderr, "plog: the log root %s is not a readable directory\n", root);
            return 1;
        }
        stored = false;
    } else if (!walk_store(options, 0, &walk)) {
        return 1;
    } else if (bundle) {
        // Reading the times means going through the records, so it is done for JSON alone; the
        // text table has no column for them.
        summarize_bundle(walk, options.json, &modules);
    } else {
        // Must run before find_record_times, which fills in the times of the rows made here.
        modules = summarize_modules(walk);
        if (options.json) find_record_times(walk, options.quiet, &modules);
    }
    // A bundle cut short: what it holds is shown, and the status says the rest is missing.
    int failed = walk.bundle_truncated || walk.failures ? 1 : 0;
    // Comes after the walk because a bundle's limits are in the manifest the walk read. With no
    // store the walk is still empty, and the settings or defaults apply.
    const shown_limits shown = limits_of(options, bundle, walk);
    const korvane::store_limits& limits = shown.limits;
    if (options.json) {
        // Printed even without a store, with "stored" false and no modules, so a script gets an
        // object in that case too.
        print_json(root, bundle, stored, space, shown, is_copy(options), modules);
        // An unreadable module is told within the object, and the exit status repeats it.
        for (const module_summary& m : modules) {
            if (m.error) return 1;
        }
        return failed;
    }

    print_head(root, bundle, is_copy(options), space, shown);
    if (!stored) {
        printf("\nno store yet: nothing has been written\n");
        return 0;
    }
    uint64_t total = 0;
    for (const module_summary& m : modules) total = korvane::add_size(total, m.bytes);
    printf("stored       %s in %zu module(s) %s of the root limit\n", human_size(total).c_str(),
           modules.size(), usage_bar(total, limits.root).c_str());
    // The table is skipped when there are no modules, but a failure of the walk still reaches the
    // exit status.
    if (modules.empty()) return failed;

    // Names as they are safe on a terminal.
    size_t width = 6;
    // Measured on the shown form, as that is what gets printed and its length may differ from the
    // raw name's. The starting 6 is the length of the heading "module".
    for (const module_summary& m : modules) width = std::max(width, shown_name(m.name).size());
    printf("\n%-*s  files  %10s  %-*s  newest file\n", static_cast<int>(width), "module", "size",
           USAGE_BAR_WIDTH + 7, "of module limit");
    int unreadable = 0;
    for (const module_summary& m : modules) {
        if (m.error) {
            printf("%-*s  cannot be read: %s\n", static_cast<int>(width), shown_name(m.name).c_str(),
                   strerror(m.error));
            // Said on standard error as well, so that it is still seen when the table goes to a
            // file or a pipe.
            fprintf(stderr, "plog: %s: cannot be read: %s\n", shown_name(m.name).c_str(),
                    strerror(m.error));
            ++unreadable;
            continue;
        }
        printf("%-*s  %5d  %10s  %s  %s\n", static_cast<int>(width), shown_name(m.name).c_str(),
               m.files, human_size(m.bytes).c_str(), usage_bar(m.bytes, limits.module).c_str(),
               m.newest.empty() ? "-" : shown_name(m.newest).c_str());
    }
    // One unreadable module is enough for status 1; otherwise the result of the walk decides.
    return unreadable ? 1 : failed;
}

}  // namespace plog
