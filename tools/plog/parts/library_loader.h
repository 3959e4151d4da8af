// The libraries of plog's optional parts (libcrypto, libarchive) are
// opened when a command first needs them, not when plog starts: the
// commands that need neither start as fast as a plain C program does.
// Each library's calls are a table of pointers typed after its own header,
// so the compiler checks every call as it would a linked one.
#pragma once

#include <dlfcn.h>
#include <stdio.h>

namespace plog {

// Opens `soname` once per process; on failure says so on standard error,
// naming `part`, and returns nullptr (later calls return nullptr silently).
void* open_optional_library(const char* soname, const char* part);

// Fills `*slot` with the address of `name` in `library`; false when missing.
template <typename F>
bool bind_call(void* library, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(dlsym(library, name));
    return *slot != nullptr;
}

// The table of `Calls` from `soname`, opened and bound (by `bind`, which
// fills each pointer and says whether all were found) the first time;
// nullptr, said once on standard error naming `part`, when it cannot be.
template <typename Calls, typename Bind>
const Calls* load_calls(const char* soname, const char* part, Bind bind) {
    static Calls calls;
    static int state = 0;  // 0 not tried, 1 loaded, -1 failed
    if (state == 0) {
        state = -1;
        void* library = open_optional_library(soname, part);
        if (!library) return nullptr;
        if (!bind(library, &calls)) {
            fprintf(stderr, "plog: %s lacks calls that %s needs\n", soname, part);
            return nullptr;
        }
        state = 1;
    }
    return state == 1 ? &calls : nullptr;
}

}  // namespace plog

// load_calls for a table whose fields CALLS names, as an X-macro
// (CALLS(X) expands X(name) once per call): each field is bound to the
// library's symbol of its own name.
#define PLOG_LOAD_CALLS(Calls, CALLS, soname, part)                            \
    ::plog::load_calls<Calls>(soname, part, [](void* library, Calls* calls) { \
        bool bound = true;                                                     \
        CALLS(PLOG_BIND_CALL)                                                  \
        return bound;                                                          \
    })
#define PLOG_BIND_CALL(name) bound = ::plog::bind_call(library, #name, &calls->name) && bound;
