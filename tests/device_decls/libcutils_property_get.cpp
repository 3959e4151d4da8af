// Link stand-in for libcutils' property_get, which Debian's host build of
// libcutils leaves out. Defined against the real <cutils/properties.h>, so
// it carries the real name, signature and C linkage; the library linked
// against it must resolve property_get here and __android_log_buf_print in
// the real liblog.
#include <cutils/properties.h>

int property_get(const char* key, char* value, const char* default_value) {
    (void)key;
    (void)default_value;
    value[0] = '\0';
    return 0;
}
