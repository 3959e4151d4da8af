// The libraries of plog's optional parts (libcrypto, libarchive) are
// opened when a command first needs them, not when plog starts: the
// commands that need neither start as fast as a plain C program does.
// Each library's calls are a table of pointers typed after its own header,
// so the compiler checks every call as it would a linked one.
#pragma once

#include <dlfcn.h>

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

}  // namespace plog
