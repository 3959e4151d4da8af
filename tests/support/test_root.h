// Each test's own store: a temporary directory set as the library's root
// prefix, so the fixed paths of the library lead into it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane_test {

class TestRoot {
  public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& prefix() const { return prefix_; }
    std::string path(const std::string& device_path) const { return prefix_ + device_path; }
    std::string log_root() const;
    std::string module_dir(const std::string& module) const;
    std::string app_settings() const;
    std::string system_settings() const;
    std::string build_prop() const;

  private:
    std::string prefix_;
};

// File helpers; each fails the current test on error.
void make_dirs(const std::string& path, mode_t mode = 0755);
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
void set_mtime(const std::string& path, time_t seconds);
void set_mtime_ns(const std::string& path, time_t seconds, long nanoseconds);
void remove_tree(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted, no dot entries
std::vector<std::string> listing_order(const std::string& path);  // as read, no dot entries
mode_t mode_of(const std::string& path);

// A shared-preferences settings document holding the given string entries.
std::string shared_prefs(const std::vector<std::pair<std::string, std::string>>& strings);

}  // namespace korvane_test
