// A test of plog's reading commands over its own store: record files
// planted as the writer lays them down, and plog run over them.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "support/plog_runner.h"
#include "support/test_root.h"

namespace korvane_test {

class PlogReadingTest : public ::testing::Test {
  protected:
    std::string command_line(const std::string& arguments) {
        return plog_command_line(root, arguments);
    }

    // `wrapper` goes in front of the command line (see run_plog_wrapped).
    PlogOutcome plog(const std::string& arguments, const std::string& wrapper = "") {
        return run_plog_wrapped(root, wrapper, arguments);
    }

    // A record file written as the writer lays it down, dated by `mtime`.
    void plant(const std::string& module, const std::string& name, const std::string& bytes,
               time_t mtime) {
        make_dirs(root.module_dir(module));
        write_text(root.module_dir(module) + "/" + name, bytes);
        set_mtime(root.module_dir(module) + "/" + name, mtime);
    }

    TestRoot root;
};

}  // namespace korvane_test
