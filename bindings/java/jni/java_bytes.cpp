/*
 * Copies bytes between Java arrays and C texts: inward into an owned buffer with a terminator
 * added, outward into a new array without it.
 */
#include "java_bytes.h"

#include <cstring>
#include <new>

namespace korvane_jni {

c_text::c_text(JNIEnv* env, jbyteArray bytes) {
    if (bytes == nullptr) return;
    const jsize length = env->GetArrayLength(bytes);
    text_.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text_) {
        usable_ = false;
        return;
    }
    env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(text_.get()));
    text_[length] = '\0';
    // The search stops short of the added terminator, so only a zero among the array's own bytes,
    // as in 'a', 0, 'b', makes the text unusable.
    usable_ = memchr(text_.get(), '\0', static_cast<size_t>(length)) == nullptr;
}

jbyteArray to_byte_array(JNIEnv* env, const char* text) {
    const jsize length = static_cast<jsize>(strlen(text));
    jbyteArray array = env->NewByteArray(length);
    if (array != nullptr) {
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(text));
    }
    return array;
}

}  // namespace korvane_jni
