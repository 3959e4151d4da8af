// The store as plog follow sees it: inotify events turned into modules and
// record files added, grown, rewritten and removed. The watcher owns the
// descriptors it holds on the store; its owner polls fd(), calls
// handle_events() when it is readable, and reads the records that landed
// through read_landed(). Nothing here writes output.
//
//   parent of the root   IN_CREATE          the root recreated
//   root                 IN_CREATE          new module directories
//                        IN_DELETE_SELF     the root removed
//   each module          IN_CREATE          new record files (read from 0)
//                        IN_MODIFY          records appended, or rewritten
//                        IN_DELETE          a file trimmed: read to its end
//                        IN_DELETE_SELF     the module purged
//
// Every record file is held open from the moment it is seen, so what a
// quota pass deletes can still be read to its end through that descriptor.
// When descriptors run out, the file idle longest gives its descriptor
// back and is opened again by name when it grows (a file deleted while it
// held none is then missed: nothing else can read it).
//
// A file rewritten in place (a truncating write, perhaps within the same
// second and to the same size or more) is told from one that grew by the
// last bytes read from it: when they changed, it is read again from its
// start.
#pragma once

#include <stdint.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reader/record_reader.h"
#include "reader/store_files.h"

namespace plog {

struct watched_file {
    std::string module;
    std::string name;
    std::unique_ptr<record_reader> reader;
    struct stat st;       // as first opened: the same file when reopened
    bool unread = true;   // may hold records not yet read
    bool final = false;   // gone from the store: it can grow no more
    std::string tail;     // the last bytes read, up to TAIL_SIZE
    uint64_t last_active = 0;
};

class store_watcher {
  public:
    // Watches the store at `root` (a link is followed there only), limited
    // to `modules` when not empty, and to files whose names start with one
    // of `file_prefixes` when not empty; `quiet_skips` (-q): files passed
    // over are not noted.
    store_watcher(std::string root, std::vector<std::string> modules,
                  std::vector<std::string> file_prefixes = {}, bool quiet_skips = false);

    // Starts watching; files already there are read from their present
    // size. False, after saying why, when the root cannot be watched.
    bool start();

    // The inotify descriptor, readable when events wait.
    int fd() const { return inotify_.get(); }

    // Takes in the events that wait (none: returns at once).
    void handle_events();

    // Calls `read` on each file that may hold records not yet read, files
    // gone from the store first, while `has_room` says the reader takes
    // more. `read` reads records through the file's reader and returns
    // true once it reached the end of what there is.
    void read_landed(const std::function<bool(watched_file&)>& read,
                     const std::function<bool()>& has_room);

    // Calls `visit` on every file held in the store now (follow -n reads
    // their records up to each one's position).
    void visit_files(const std::function<void(const watched_file&)>& visit) const;

    // Gives back up to `count` descriptors of files not being read (they
    // are opened again when they grow), for a reader beside the watcher.
    void give_back_descriptors(size_t count);

    // Files that could not be followed (said on standard error when met).
    int unfollowed() const { return unfollowed_; }

    // Record files held; of those, ones holding a descriptor, and ones
    // holding a read buffer.
    size_t files_held() const;
    size_t descriptors_held() const;
    size_t buffers_held() const;

  private:
    struct tracked_module {
        std::string name;
        int wd = -1;
        unique_fd fd;
        std::map<std::string, std::unique_ptr<watched_file>> files;
        std::set<std::string> skipped;  // links and the like: noted once
    };

    bool attach_root(bool initial);
    bool wanted(const std::string& module) const;
    void attach_module(const std::string& name, bool initial);
    void attach_file(tracked_module& module, const std::string& name, bool initial);
    bool ensure_open(tracked_module* module, watched_file& file);
    bool give_back_descriptor(const watched_file* keep);
    void remember_tail(watched_file& file);
    std::string tail_of(watched_file& file);
    void finish(std::unique_ptr<watched_file> file);
    void detach_file(tracked_module& module, const std::string& name);
    void detach_module(int wd);
    void detach_module_named(const std::string& name, bool only_removed = false);
    void detach_root();
    void resync();
    void handle(const struct inotify_event& event);
    void cannot_follow(const std::string& module, const std::string& name, int error);

    std::string root_;
    std::vector<std::string> modules_wanted_;
    std::vector<std::string> file_prefixes_;
    bool quiet_skips_;
    std::string root_name_;
    unique_fd inotify_;
    int parent_wd_ = -1;
    int root_wd_ = -1;
    unique_fd root_fd_;
    std::map<int, std::unique_ptr<tracked_module>> modules_;
    std::list<std::unique_ptr<watched_file>> finished_;
    uint64_t clock_ = 0;
    int unfollowed_ = 0;
};

}  // namespace plog
