/*
 * Builds record file names and header blocks in the caller's buffers. Each has an overload taking
 * clock seconds, which converts them and passes on to the one taking local time; write_file
 * converts the time itself and uses the latter.
 */
#include "store/record_format.h"

#include <stdio.h>

#include "platform/local_time.h"

namespace korvane {
namespace {

// Formats `local`; false when it does not fit.
bool format_local_time(char* out, size_t capacity, const char* format, const struct tm& local) {
    return strftime(out, capacity, format, &local) != 0;
}

}  // namespace

bool format_new_record_name(char* out, size_t capacity, const char* file_name, int64_t now) {
    struct tm local;
    // A name can't do without its time, so a failed conversion fails the call; the header goes on
    // without one.
    if (!to_local_time(now, &local)) return false;
    return format_new_record_name(out, capacity, file_name, local);
}

bool format_new_record_name(char* out, size_t capacity, const char* file_name,
                            const struct tm& local) {
    char stamp[32];
    if (!format_local_time(stamp, sizeof stamp, NAME_STAMP_FORMAT, local)) return false;
    int n = (file_name && *file_name)
                ? snprintf(out, capacity, "%s%c%s%s", file_name, NAME_STAMP_SEPARATOR, stamp,
                           RECORD_NAME_SUFFIX)
                : snprintf(out, capacity, "%s%s", stamp, RECORD_NAME_SUFFIX);
    // snprintf returns the full length wanted, so a result equal to the capacity already means a
    // cut name.
    return n >= 0 && static_cast<size_t>(n) < capacity;
}

size_t format_header_block(char* out, size_t capacity, int64_t now, const char* version) {
    struct tm local;
    return format_header_block(out, capacity, to_local_time(now, &local) ? &local : nullptr,
                               version);
}

size_t format_header_block(char* out, size_t capacity, const struct tm* local,
                           const char* version) {
    // The time is taken into a 32-byte field, as the header has always had.
    char when[32];
    // Without a usable time the line stays empty but keeps its CR LF, so the version is still the
    // third line.
    if (!local || !format_local_time(when, sizeof when, HEADER_TIME_FORMAT, *local)) {
        when[0] = '\0';
    }
    int n = snprintf(out, capacity, "%s%s%s%s%s", RECORD_TERMINATOR, when, RECORD_TERMINATOR,
                     version, RECORD_TERMINATOR);
    // On 0, write_file writes the record without a header.
    if (n < 0 || static_cast<size_t>(n) >= capacity) return 0;
    return static_cast<size_t>(n);
}

}  // namespace korvane
