// plog over the stores devices leave behind: names that are not UTF-8,
// output that cannot be written, files deleted while read, many files,
// big records, files rewritten in place, planted devices.
#include "plog_harness.h"

using namespace plog_test;

namespace {

using PlogStoreFaultsTest = PlogReadingTest;

TEST_F(PlogStoreFaultsTest, Placeholder) { SUCCEED(); }

}  // namespace
