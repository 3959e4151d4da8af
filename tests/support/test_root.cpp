/*
 * Gives a test a fresh temporary directory as the library's root prefix and resets the state the
 * library keeps between tests, then removes the tree when the TestRoot goes. The log and settings
 * paths are built on that prefix, so the helpers below plant and inspect files where the library
 * will look. Helpers that make or change files report a failure to gtest and return normally, so
 * the test body runs on after one.
 */
#include "support/test_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fs/directories.h"
#include "paths.h"
#include "settings/lookup_messages.h"
#include "store/record_writer.h"
#include "support/temp_dir.h"
#include "testing/clock_source.h"
#include "testing/limits_reset.h"
#include "testing/root_prefix.h"

namespace korvane_test {

TestRoot::TestRoot() {
    // Short, so that path-length boundaries stay within reach of tests.
    char tmpl[] = KORVANE_TEST_TMPDIR "/kv.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl must be a writable array. On failure
    // prefix_ stays empty, which tells the destructor that there is nothing to remove.
    if (!mkdtemp(tmpl)) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return;
    }
    prefix_ = tmpl;
    make_dirs(prefix_ + korvane::DATA_PARTITION);
    EXPECT_TRUE(korvane::set_root_prefix_for_testing(prefix_.c_str()));
    // The limits outlive a test in the library; each test starts from the
    // defaults and the system clock, whatever ran before it in this process.
    korvane::reset_limits_for_testing();
    korvane::set_clock_for_testing(nullptr);
    korvane::set_monotonic_clock_for_testing(nullptr);
    // A settings message another test wrote is written again.
    korvane::forget_written_messages();
    korvane::forget_stuck_locks();
}

TestRoot::~TestRoot() {
    if (!prefix_.empty()) remove_tree(prefix_);
}

std::string TestRoot::log_root() const { return path(korvane::LOG_ROOT); }
std::string TestRoot::module_dir(const std::string& module) const {
    return log_root() + "/" + module;
}
std::string TestRoot::app_settings() const { return path(korvane::APP_SETTINGS_PATH); }
std::string TestRoot::system_settings() const { return path(korvane::SYSTEM_SETTINGS_PATH); }
std::string TestRoot::build_prop() const { return path(korvane::BUILD_PROP_PATH); }

void make_dirs(const std::string& path, mode_t mode) {
    // For "/a/b" the search starts past the leading slash, so the parts are "/a" and then, at
    // npos, the whole path. A part that exists already is accepted and keeps its mode.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir " << part << ": " << strerror(errno);
            return;
        }
    }
}

void write_text(const std::string& path, const std::string& text) {
    size_t slash = path.rfind('/');
    // A bare name, or a file directly under "/", has no parent to make.
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return "";
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void set_mtime(const std::string& path, time_t seconds) { set_mtime_ns(path, seconds, 0); }

void set_mtime_ns(const std::string& path, time_t seconds, long nanoseconds) {
    // Access time first, then modification time. With AT_SYMLINK_NOFOLLOW a symbolic link is dated
    // itself and its target keeps its times.
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "utimensat " << path << ": " << strerror(errno);
    }
}

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits a directory after its contents, so it is empty by the time remove() reaches
    // it. FTW_PHYS reports links without walking through them.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
            chmod(p, 0700);
            // Zero either way: any other value would end the walk at the first entry that cannot
            // be removed.
            return remove(p) == 0 ? 0 : 0;
        },
        64, FTW_DEPTH | FTW_PHYS);
    // Directories made unreadable by a test need their mode back first.
    chmod(path.c_str(), 0700);
    rmdir(path.c_str());
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names = listing_order(path);
    std::sort(names.begin(), names.end());
    return names;
}

// Names in the order readdir gives them, which the file system decides. A directory that cannot be
// opened gives the same empty list as an empty one.
std::vector<std::string> listing_order(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    // Zero stands for a failed lstat as well as for a file with no mode bits set.
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string shared_prefs(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::string doc = "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n";
    for (const auto& [name, value] : strings) {
        // Names and values go in unescaped, so a caller that wants "&" or "<" in valid XML must
        // pass the entity.
        doc += "    <string name=\"" + name + "\">" + value + "</string>\n";
    }
    return doc + "</map>\n";
}

korvane::unique_fd open_module_dir(const std::string& path) {
    return korvane::open_dir(AT_FDCWD, path.c_str(), korvane::link_policy::no_follow);
}

}  // namespace korvane_test
