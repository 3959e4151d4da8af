// The library's own calls, for the commands that ask or change the store
// through it (write, cmd, get, enabled, kind, status). plog opens the
// library the first time one of them runs, so that the reading commands
// start without it and without the XML parser it links. A build that links
// the library itself (the test variant, the platform tree) calls it
// directly.
#pragma once

#include "korvane_utils.h"
#include "parts/library_loader.h"

// The soname the build made.
#ifndef PLOG_KORVANE_SONAME
#define PLOG_KORVANE_SONAME "libkorvane_utils.so"
#endif

namespace plog {

#define PLOG_KORVANE_CALLS(X) \
    X(write_data)             \
    X(write_cmd)              \
    X(parse_xml)              \
    X(needed_collection)      \
    X(is_dir)

struct korvane_calls {
#define PLOG_KORVANE_FIELD(name) decltype(&::name) name;
    PLOG_KORVANE_CALLS(PLOG_KORVANE_FIELD)
#undef PLOG_KORVANE_FIELD
};

// The table, or nullptr (said on standard error, naming `command`) when
// the library cannot be loaded.
inline const korvane_calls* load_korvane(const char* command) {
#if defined(PLOG_KORVANE_LINKED) || defined(__ANDROID__)
    static_cast<void>(command);
#define PLOG_KORVANE_LINKED_CALL(name) &::name,
    static const korvane_calls linked = {PLOG_KORVANE_CALLS(PLOG_KORVANE_LINKED_CALL)};
#undef PLOG_KORVANE_LINKED_CALL
    return &linked;
#else
    return PLOG_LOAD_CALLS(korvane_calls, PLOG_KORVANE_CALLS, PLOG_KORVANE_SONAME, command);
#endif
}

}  // namespace plog
