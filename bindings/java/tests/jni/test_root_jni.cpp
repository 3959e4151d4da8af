// Tests only: points the test variant of the library at a test's own root.
#include <jni.h>

#include "../../jni/java_bytes.h"

extern "C" int korvane_set_root_prefix_for_testing(const char* prefix);

extern "C" JNIEXPORT jboolean JNICALL
Java_com_korvane_utils_TestRoot_nativeSetRootPrefix(JNIEnv* env, jclass, jbyteArray prefix) {
    const korvane_jni::c_text p(env, prefix);
    return p.usable() && p.get() != nullptr && korvane_set_root_prefix_for_testing(p.get()) == 0
               ? JNI_TRUE
               : JNI_FALSE;
}
