// Descriptor bookkeeping for fault tests: the library keeps nothing open
// between calls, whatever failed inside them.
#pragma once

#include <gtest/gtest.h>

namespace korvane_test {

// The descriptors open in this process now.
int count_open_fds();

// A fixture that counts /proc/self/fd before and after each test.
class FdLeakCheckedTest : public ::testing::Test {
  protected:
    void SetUp() override { fds_before_ = count_open_fds(); }
    void TearDown() override {
        EXPECT_EQ(count_open_fds(), fds_before_) << "descriptors leaked by the test's calls";
    }

  private:
    int fds_before_ = 0;
};

}  // namespace korvane_test
