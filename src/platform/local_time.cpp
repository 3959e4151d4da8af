// glibc (2.34 and later) gives a 32-bit target a 64-bit time_t and 64-bit
// time calls when asked before its first header; the build asks for every
// unit (CMakeLists.txt), and this file asks again for a build that brings
// its own flags. bionic has no such switch: its 32-bit ABI has
// localtime64_r in <time64.h> instead. glibc takes 64-bit times only
// together with 64-bit file offsets, which the build sets anyway.
#if !defined(__ANDROID__)
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif
#if !defined(_TIME_BITS)
#define _TIME_BITS 64
#endif
#endif

#include "platform/local_time.h"

#if defined(__ANDROID__) && !defined(__LP64__)
#include <time64.h>
#endif

namespace korvane {

bool to_local_time(int64_t seconds, struct tm* out) {
#if defined(__ANDROID__) && !defined(__LP64__)
    time64_t wide = seconds;
    return localtime64_r(&wide, out) != nullptr;
#else
    // Without a 64-bit time_t (a C library older than the switch above) a
    // reading that does not fit has no local time here.
    time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return false;
    return localtime_r(&t, out) != nullptr;
#endif
}

}  // namespace korvane
