// A store laid out for measuring: modules of record files and a settings
// file of a chosen size, under a temporary root prefix.
#pragma once

#include <string>

namespace korvane_bench {

struct store_shape {
    int modules;
    int files_per_module;
    size_t settings_bytes;  // size of the shared-preferences settings file
};

class store_fixture {
  public:
    explicit store_fixture(const store_shape& shape);
    ~store_fixture();
    store_fixture(const store_fixture&) = delete;
    store_fixture& operator=(const store_fixture&) = delete;

    const std::string& prefix() const { return prefix_; }
    // Leaves the store on disk when the fixture goes away.
    void keep() { keep_ = true; }
    std::string path(const std::string& device_path) const { return prefix_ + device_path; }
    // The module and file name every measured record goes to.
    static constexpr const char* MODULE = "mod00";
    static constexpr const char* FILE_NAME = "mod00_bench";

  private:
    std::string prefix_;
    bool keep_ = false;
};

// The record text measured throughout: 100 bytes.
extern const char RECORD_TEXT[];

}  // namespace korvane_bench
