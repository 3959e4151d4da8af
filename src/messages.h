// The library's numbered messages on the platform log, each written once.
// The number after "--" names the place of failure; the formats are
// string literals, so the compiler checks every use against them.
#pragma once

// Directories (path, error text).
#define MSG_MKDIR_FAIL "mkdir fail  %s  %s  --81\n"
#define MSG_DIR_STAT_FAIL "stat %s fail %s --86\n"
#define MSG_NOT_A_DIR "stat %s, not a dir %s  --92\n"

// Quota scans (entry path, error text).
#define MSG_ROOT_ENTRY_STAT_FAIL "Get stat on %s Error：%s  --190\n"
#define MSG_MODULE_ENTRY_STAT_FAIL "Get stat on %s Error：%s  --267\n"

// Record writer (record path, error text; error text).
#define MSG_OPEN_FILE_FAIL "open file %s fail %s --602\n"
#define MSG_WRITE_FAIL "write fail %s --627\n"
