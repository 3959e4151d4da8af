// Where tests keep their roots and captures. A build for a device moves it
// there: Android has no /tmp, and /data/local/tmp is where tests may write.
#pragma once

#ifndef KORVANE_TEST_TMPDIR
#define KORVANE_TEST_TMPDIR "/tmp"
#endif
