// Export bundles read back as stores: the gzip-compressed tar is read once,
// as a stream, and the record files land one after another in one file of
// anonymous memory (memfd), so that show and status read each as they read
// a file of the store, through one descriptor however many files there
// are. Nothing is written to disk, and no member name is ever used as a
// path: a member is taken only when its name is exactly MODULE/FILE with
// two plain parts.
#pragma once

#include <stdint.h>
#include <time.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "quota/limits.h"

namespace plog {

struct bundle_file {
    std::string module;
    std::string name;
    uint64_t base = 0;  // where its bytes start in the bundle's memory file
    uint64_t size = 0;
    time_t modified = 0;
    long modified_nanoseconds = 0;
};

// Whether this build reads bundles.
bool bundles_supported();

// Whether --root names a bundle rather than a store: a file, not a directory.
bool is_bundle_path(const char* root);

// Reads the record files of the bundle at `path` into `memory`, sorted by
// module and name, and the text of its manifest.json (empty when it has
// none). Members of another kind or name are noted on standard error and
// left out. A bundle cut short (an interrupted copy) gives every member
// before the cut and `truncated` (said on standard error); one that cannot
// be read at all `failed` (said why).
enum class bundle_load { whole, truncated, failed };
bundle_load load_bundle(const char* path, korvane::unique_fd* memory,
                        std::vector<bundle_file>* files, std::string* manifest);

// What a manifest says of the store it was exported from: "time_zone" and
// "device", each empty when the manifest (or the text, when it is no JSON)
// names none; the limits in force there ("limits"); and each module
// directory's modification time ("modules"), which the root purge orders
// modules by and a tar member does not keep.
struct manifest_directory_time {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};
struct manifest_frame {
    std::string time_zone;
    std::string device;
    bool has_limits = false;
    korvane::store_limits limits{};
    std::map<std::string, manifest_directory_time> directory_times;
};
manifest_frame read_manifest_frame(const std::string& manifest);

// Every member of a bundle in turn, with its bytes, for plog verify.
struct bundle_member {
    std::string path;
    bool regular = false;
    uint64_t size = 0;
    time_t modified = 0;
    long modified_nanoseconds = 0;
};
class bundle_stream {
  public:
    bundle_stream();
    ~bundle_stream();
    bundle_stream(const bundle_stream&) = delete;
    bundle_stream& operator=(const bundle_stream&) = delete;

    // False (said why) when `path` cannot be opened as a .tar.gz.
    bool open(const char* path);
    enum class step { member, end, failed };
    step next(bundle_member* member);
    // The next bytes of the current member: >0, 0 at its end, <0 on failure.
    long read(void* buffer, size_t size);
    // The reason of the last failure.
    std::string error() const;

  private:
    struct state;
    state* state_;
};

// Every member of the bundle at `path` once, as a stream, for load_bundle
// and plog verify: `take(member)` says whether its bytes are wanted (the
// others are skipped); `bytes(data, size)` takes them piece by piece, and
// false from it stops the walk (a failure it has said); `done(member)`
// follows a member read whole. Returns `whole`, `truncated` when reading
// failed after `*intact` whole members, `failed` when the bundle cannot be
// opened or `bytes` stopped; `why` gets a reading failure's reason.
struct member_visitor {
    std::function<bool(const bundle_member&)> take;
    std::function<bool(const char* data, size_t size)> bytes;
    std::function<void(const bundle_member&)> done;
};
bundle_load walk_members(const char* path, const member_visitor& visitor, size_t* intact,
                         std::string* why);

// A member's name split into module and file, when it is exactly two
// plain parts (no "", ".", "..", no further "/").
bool split_member_name(const std::string& path, std::string* module, std::string* name);

}  // namespace plog
