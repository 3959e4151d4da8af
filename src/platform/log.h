// The platform log, with the platform's own signature and constants. On the
// device this is liblog; elsewhere the build links a stand-in.
#pragma once

#define LOG_ID_SYSTEM 3
#define ANDROID_LOG_DEBUG 3

extern "C" int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Every diagnostic of the library: system buffer, debug priority, one tag.
#define KORVANE_LOG(...) \
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, ::korvane::LOG_TAG, __VA_ARGS__)
