// Every message the library writes, each format once. A number after "--"
// names the place of failure; the formats are string literals, so the
// compiler checks every use against them.
#pragma once

// On the platform log (tag "Collection"):

// Directories (path, error text).
#define MSG_MKDIR_FAIL "mkdir fail  %s  %s  --81\n"
#define MSG_DIR_STAT_FAIL "stat %s fail %s --86\n"
#define MSG_NOT_A_DIR "stat %s, not a dir %s  --92\n"

// Quota scans (entry path, error text).
#define MSG_ROOT_ENTRY_STAT_FAIL "Get stat on %s Error：%s  --190\n"
#define MSG_MODULE_ENTRY_STAT_FAIL "Get stat on %s Error：%s  --267\n"
// A directory of the store that cannot be opened (path, error text): the
// log root or a module directory in the root pass, the module directory
// again for the trim's second pass.
#define MSG_OPEN_DIR_FAIL "Open Directory %s Error：%s\n"
#define MSG_OPEN_DIR_AGAIN_FAIL "Open Directory (2) %s Error：%s\n"

// Record writer.
#define MSG_PARAM_INVALID "the param is invalid  --%s\n"  // the function's name
// The longest path the call may create does not fit (root, module, prefix).
#define MSG_RECORD_PATH_TOO_LONG "the record path is too long  --%s/%s/%s\n"
// The chosen name does not fit beside the module path (module path, prefix).
#define MSG_RECORD_NAME_TOO_LONG "the record path is too long  --%s/%s\n"
#define MSG_STATFS_FAIL "statfs %s fail %s\n"  // partition, error text
// Partition, free megabytes, the floor.
#define MSG_FREE_SPACE_LOW "%s free space is %llu (less than %d ) MB\n"
#define MSG_OPEN_FILE_FAIL "open file %s fail %s --602\n"  // record path, error text
#define MSG_WRITE_FAIL "write fail %s --627\n"             // error text

// Command capture: a command text refused (its length, the most allowed,
// its start), and each command run (the count of commands, the command).
#define MSG_CMD_TOO_LONG "cmd is too long, not run (%zu bytes, at most %zu): %.64s...\n"
#define MSG_CMD_RUN "len = %d cmd = %s\n"

// On standard output, from the settings lookup:

// The parser's error text and line, once per key asked.
#define MSG_XML_ERROR "%s at line %lu\n"
// A key of the settings capacity or longer (the most of it shown, the key,
// the most allowed): a key of any length makes a message of bounded size.
#define MSG_KEY_TOO_LONG "the param key: %.*s is long than %d\n"
