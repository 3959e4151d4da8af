// A Java byte[] copied into a zero-terminated C text for the length of one
// native call. The Java side hands every text over as UTF-8 bytes, so no
// JNI string (modified UTF-8) is ever read here.
#pragma once

#include <jni.h>

#include <memory>

namespace korvane_jni {

class c_text {
  public:
    c_text() = default;
    // Copies `bytes` (a null array gives a null text). The array reference
    // is not kept.
    c_text(JNIEnv* env, jbyteArray bytes);

    // False when the bytes hold a zero byte, which a zero-terminated text
    // cannot carry (the library would see a shorter text), or when the copy
    // could not be allocated.
    bool usable() const { return usable_; }
    // The text, or null for a null array.
    const char* get() const { return text_.get(); }

  private:
    std::unique_ptr<char[]> text_;
    bool usable_ = true;
};

// A new byte[] holding the bytes of `text` (without its terminator), or
// null when the array cannot be allocated (the VM's OutOfMemoryError is
// then pending, as for any allocation).
jbyteArray to_byte_array(JNIEnv* env, const char* text);

}  // namespace korvane_jni
