/*
 * Reads an export bundle, a gzip-compressed tar, as a stream and without unpacking it into a
 * directory. bundle_stream wraps libarchive and steps from member to member, walk_members drives
 * it and offers each member to a visitor, and load_bundle supplies a visitor that gathers the
 * files in one memory file and the manifest as text. read_manifest_frame takes such a text apart
 * on its own. A truncated walk still yields the members that were read to their end.
 */
#include "reader/bundle_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "parts/archive_calls.h"
#include "platform/retry_eintr.h"
#include "reader/store_files.h"

namespace plog {
namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr const char MANIFEST[] = "manifest.json";
// A manifest beyond this is no manifest plog wrote.
constexpr uint64_t MANIFEST_MAX = 64u << 20;

// Lets a name stand for one plain directory entry: no steps to another directory, and no NUL byte,
// at which a C string would end early.
bool is_plain_part(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// write may take fewer bytes than it was given, so the loop goes on with the rest. A result of 0
// counts as failure, or the loop might not end.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = korvane::retry_eintr([&] { return write(fd, data, size); });
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A size the manifest gives, as the limits are kept: a whole number of
// bytes above zero.
bool read_size(const nlohmann::json& object, const char* key, uint64_t* size) {
    auto it = object.find(key);
    // 1048576 passes; -1, 1.5 and a number in quotes do not. Zero passes here and is refused by
    // the return below.
    if (it == object.end() || !it->is_number_unsigned()) return false;
    *size = it->get<uint64_t>();
    return *size > 0;
}

void read_manifest_limits(const nlohmann::json& manifest, manifest_frame* frame) {
    auto limits = manifest.find("limits");
    if (limits == manifest.end() || !limits->is_object()) return;
    // Filled aside and copied when all three sizes are good, so the frame gets a full set of
    // limits or none.
    korvane::store_limits l{};
    frame->has_limits = read_size(*limits, "file_size", &l.file) &&
                        read_size(*limits, "module_size", &l.module) &&
                        read_size(*limits, "root_size", &l.root);
    if (frame->has_limits) frame->limits = l;
}

// "modules": [{"module": NAME, "modified_ns": NANOSECONDS SINCE THE EPOCH}, ...]
void read_directory_times(const nlohmann::json& manifest, manifest_frame* frame) {
    auto modules = manifest.find("modules");
    if (modules == manifest.end() || !modules->is_array()) return;
    // A malformed entry is passed over and the others still count; for a module listed twice the
    // later time stands.
    for (const nlohmann::json& m : *modules) {
        if (!m.is_object()) continue;
        auto name = m.find("module");
        auto ns = m.find("modified_ns");
        if (name == m.end() || !name->is_string() || ns == m.end() || !ns->is_number_integer()) continue;
        int64_t total = ns->get<int64_t>();
        // Division rounds toward zero, so a time before the epoch leaves a negative rest.
        // -1500000000 gives -1 and -500000000, which the correction turns into -2 and 500000000.
        int64_t seconds = total / 1000000000;
        int64_t rest = total % 1000000000;
        if (rest < 0) {
            rest += 1000000000;
            --seconds;
        }
        frame->directory_times[name->get<std::string>()] = {seconds, rest};
    }
}

}  // namespace

bool bundles_supported() { return true; }

// Reports no error: text that is no JSON object gives a frame of defaults, and a key that is
// missing or of another type leaves its own field unset.
manifest_frame read_manifest_frame(const std::string& manifest) {
    manifest_frame frame;
    // The false turns exceptions off; text that cannot be parsed then comes back as a value that
    // is no object.
    nlohmann::json object = nlohmann::json::parse(manifest, nullptr, false);
    if (!object.is_object()) return frame;
    auto text_of = [&](const char* key) {
        auto it = object.find(key);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    frame.time_zone = text_of("time_zone");
    frame.device = text_of("device");
    read_manifest_limits(object, &frame);
    read_directory_times(object, &frame);
    return frame;
}

// stat follows links, so a link to a bundle counts as one. A path that cannot be looked up gives
// false, as a directory does.
bool is_bundle_path(const char* root) {
    struct stat st;
    return stat(root, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Accepts exactly two parts: power/power_battery splits, a/b/c fails because its second part still
// holds a slash. The outputs may have been set even when the result is false.
bool split_member_name(const std::string& path, std::string* module, std::string* name) {
    size_t slash = path.find('/');
    if (slash == std::string::npos) return false;
    *module = path.substr(0, slash);
    *name = path.substr(slash + 1);
    return is_plain_part(*module) && is_plain_part(*name);
}

struct bundle_stream::state {
    const archive_calls* calls = nullptr;
    struct archive* archive = nullptr;
    korvane::unique_fd fd;
    std::string error;
};

bundle_stream::bundle_stream() : state_(new state) {}

// The archive is freed first, while the descriptor it reads from is still held by state_.
bundle_stream::~bundle_stream() {
    if (state_->archive) state_->calls->archive_read_free(state_->archive);
    delete state_;
}

// Has to succeed before next or read is called, since both use the table and the archive without
// testing them.
bool bundle_stream::open(const char* path) {
    state_->calls = load_archive("reading a bundle");
    if (!state_->calls) {
        state_->error = "libarchive cannot be loaded";
        return false;
    }
    const archive_calls& a = *state_->calls;
    state_->fd.reset(korvane::retry_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (!state_->fd.valid()) {
        state_->error = std::string(path) + " cannot be read: " + strerror(errno);
        return false;
    }
    state_->archive = a.archive_read_new();
    // The steps stop at the first that fails, and error() then fetches its reason from the
    // archive.
    if (!state_->archive || a.archive_read_support_filter_gzip(state_->archive) != ARCHIVE_OK ||
        a.archive_read_support_format_tar(state_->archive) != ARCHIVE_OK ||
        a.archive_read_open_fd(state_->archive, state_->fd.get(), CHUNK) != ARCHIVE_OK) {
        state_->error = std::string(path) + " is no .tar.gz bundle: " + error();
        return false;
    }
    return true;
}

bundle_stream::step bundle_stream::next(bundle_member* member) {
    const archive_calls& a = *state_->calls;
    struct archive_entry* entry = nullptr;
    int result = a.archive_read_next_header(state_->archive, &entry);
    if (result == ARCHIVE_EOF) return step::end;
    // ARCHIVE_WARN still comes with a usable entry, so the member is taken.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        state_->error = error();
        return step::failed;
    }
    const char* path = a.archive_entry_pathname(entry);
    member->path = path ? path : "";
    member->regular = a.archive_entry_filetype(entry) == AE_IFREG;
    la_int64_t size = a.archive_entry_size(entry);
    // libarchive's size is signed; a negative one becomes 0 instead of wrapping to a huge unsigned
    // value.
    member->size = size > 0 ? static_cast<uint64_t>(size) : 0;
    member->modified = a.archive_entry_mtime(entry);
    member->modified_nanoseconds = a.archive_entry_mtime_nsec(entry);
    return step::member;
}

long bundle_stream::read(void* buffer, size_t size) {
    la_ssize_t n = state_->calls->archive_read_data(state_->archive, buffer, size);
    if (n < 0) state_->error = error();
    return static_cast<long>(n);
}

// A stored message goes before libarchive's own, so the first one set is the one kept.
std::string bundle_stream::error() const {
    if (!state_->error.empty()) return state_->error;
    const char* why = state_->archive ? state_->calls->archive_error_string(state_->archive) : nullptr;
    return why ? why : "unknown error";
}

// take decides on a member, bytes gets its data in pieces of at most CHUNK, and done follows once
// all of it has arrived. intact counts the members read whole, not the skipped ones. When bytes
// returns false, the walk fails with why left alone, so the visitor has to tell the reason itself.
bundle_load walk_members(const char* path, const member_visitor& visitor, size_t* intact,
                         std::string* why) {
    *intact = 0;
    bundle_stream stream;
    if (!stream.open(path)) {
        *why = stream.error();
        return bundle_load::failed;
    }
    std::vector<char> buffer(CHUNK);
    bundle_member member;
    for (;;) {
        bundle_stream::step step = stream.next(&member);
        if (step == bundle_stream::step::end) return bundle_load::whole;
        if (step == bundle_stream::step::failed) {
            *why = stream.error();
            return bundle_load::truncated;
        }
        if (!visitor.take(member)) continue;  // the stream skips its data
        for (;;) {
            long n = stream.read(buffer.data(), buffer.size());
            if (n < 0) {
                *why = shown_name(member.path) + ": " + stream.error();
                return bundle_load::truncated;
            }
            if (n == 0) break;
            if (!visitor.bytes(buffer.data(), static_cast<size_t>(n))) return bundle_load::failed;
        }
        ++*intact;
        visitor.done(member);
    }
}

namespace {

// The walk's outcome said once: a bundle that ends inside its first
// member is unreadable, one that ends later is read as far as it is whole.
bundle_load said_outcome(const char* path, bundle_load result, size_t intact, const std::string& why) {
    // An interrupted copy ends inside a member: what came before is whole.
    if (result == bundle_load::truncated && intact == 0) {
        fprintf(stderr, "plog: %s cannot be read: %s\n", shown_name(path).c_str(), why.c_str());
        return bundle_load::failed;
    }
    if (result == bundle_load::truncated) {
        fprintf(stderr, "plog: %s is cut short after %zu whole member(s) (%s): the rest is "
                        "missing\n", shown_name(path).c_str(), intact, why.c_str());
    }
    // An empty why means that the visitor stopped the walk and has said its reason already.
    if (result == bundle_load::failed && !why.empty()) {
        fprintf(stderr, "plog: %s\n", why.c_str());
    }
    return result;
}

// Sorted by module and name; a name twice in the tar: the later member
// stands, as tar extracts it.
void keep_last_of_each_name(std::vector<bundle_file>* files) {
    // The sort has to be stable: entries with the same module and name keep their order in the
    // tar, which makes the last of them the later member.
    std::stable_sort(files->begin(), files->end(), [](const bundle_file& a, const bundle_file& b) {
        return a.module != b.module ? a.module < b.module : a.name < b.name;
    });
    std::vector<bundle_file> unique;
    for (bundle_file& file : *files) {
        // Equal names now lie side by side, so a look at the last entry kept is enough.
        if (!unique.empty() && unique.back().module == file.module && unique.back().name == file.name) {
            unique.back() = std::move(file);
        } else {
            unique.push_back(std::move(file));
        }
    }
    *files = std::move(unique);
}

}  // namespace

// The files' bytes lie end to end in the memory file: a first file of 100 bytes and a second of 40
// get the bases 0 and 100. After a failure, files may still hold members read before it.
bundle_load load_bundle(const char* path, korvane::unique_fd* memory,
                        std::vector<bundle_file>* files, std::string* manifest) {
    files->clear();
    manifest->clear();
    memory->reset(memfd_create("plog-bundle", MFD_CLOEXEC));
    if (!memory->valid()) {
        fprintf(stderr, "plog: no memory for %s: %s\n", shown_name(path).c_str(), strerror(errno));
        return bundle_load::failed;
    }
    uint64_t held = 0;  // bytes in the memory file
    bundle_file file;
    bool is_manifest = false;
    std::string taken_manifest;  // kept only once whole
    member_visitor visitor;
    visitor.take = [&](const bundle_member& member) {
        // done moves the previous entry away, so each member starts from a fresh one.
        file = bundle_file{};
        // The whole path is compared, so power/manifest.json is an ordinary file of a module.
        is_manifest = member.regular && member.path == MANIFEST;
        if (is_manifest) return true;
        if (!member.regular || !split_member_name(member.path, &file.module, &file.name)) {
            fprintf(stderr, "plog: %s: member \"%s\" skipped (not MODULE/FILE)\n",
                    shown_name(path).c_str(), shown_name(member.path).c_str());
            return false;
        }
        file.base = held;
        file.modified = member.modified;
        file.modified_nanoseconds = member.modified_nanoseconds;
        return true;
    };
    visitor.bytes = [&](const char* data, size_t size) {
        if (is_manifest) {
            // Tested before the append, so the text held does not pass the limit.
            if (taken_manifest.size() + size > MANIFEST_MAX) {
                fprintf(stderr, "plog: %s: manifest.json is too large\n", path);
                return false;
            }
            taken_manifest.append(data, size);
            return true;
        }
        if (!write_all(memory->get(), data, size)) {
            fprintf(stderr, "plog: no memory for %s: %s\n", shown_name(path).c_str(), strerror(errno));
            return false;
        }
        file.size += size;
        held += size;
        return true;
    };
    visitor.done = [&](const bundle_member&) {
        if (is_manifest) {
            // Reached when the member was read to its end, so a manifest cut short is not handed
            // out.
            manifest->swap(taken_manifest);
        } else {
            files->push_back(std::move(file));
        }
    };
    size_t intact = 0;
    std::string why;
    bundle_load walked = walk_members(path, visitor, &intact, &why);
    // May turn a truncated walk into a failed one, which is why the test below looks at result and
    // not at walked.
    bundle_load result = said_outcome(path, walked, intact, why);
    if (result != bundle_load::failed) keep_last_of_each_name(files);
    return result;
}

}  // namespace plog
