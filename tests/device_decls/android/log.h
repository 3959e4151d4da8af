// The platform log of liblog (NDK <android/log.h>), the parts the library
// uses.
#pragma once

// Values count up from 0, so ANDROID_LOG_DEBUG is 3; inserting an entry above it shifts that and
// breaks the static_assert in device_seam_check.cpp.
typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

// LOG_ID_MAX follows LOG_ID_KERNEL, making it 8, one past the last buffer.
typedef enum log_id {
    LOG_ID_MIN = 0,
    LOG_ID_MAIN = 0,
    LOG_ID_RADIO = 1,
    LOG_ID_EVENTS = 2,
    LOG_ID_SYSTEM = 3,
    LOG_ID_CRASH = 4,
    LOG_ID_STATS = 5,
    LOG_ID_SECURITY = 6,
    LOG_ID_KERNEL = 7,
    LOG_ID_MAX,
    LOG_ID_DEFAULT = 0x7FFFFFFF
} log_id_t;

#ifdef __cplusplus
extern "C" {
#endif

// The attribute has the compiler check the arguments from the fifth on against fmt, the fourth.
int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 4, 5)));

#ifdef __cplusplus
}
#endif
