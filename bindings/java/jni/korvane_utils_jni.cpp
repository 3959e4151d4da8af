// The natives of com.korvane.utils.KorvaneUtils: each copies its byte[]
// arguments into C texts, makes one library call and returns its result.
// No local reference and no pointer of the library outlives the call.
#include <jni.h>
#include <nativehelper/JNIHelp.h>
#include <nativehelper/jni_macros.h>
#include <nativehelper/scoped_local_ref.h>

#include <memory>
#include <new>

#include "java_bytes.h"
#include "korvane_utils.h"

namespace korvane_jni {
namespace {

constexpr char k_class_name[] = "com/korvane/utils/KorvaneUtils";

int flag(jboolean value) { return value == JNI_TRUE ? 1 : 0; }

jint native_write_file(JNIEnv* env, jclass, jbyteArray module, jbyteArray file_name,
                       jbyteArray content, jboolean append, jboolean with_header) {
    const c_text m(env, module), f(env, file_name), c(env, content);
    if (!m.usable() || !f.usable() || !c.usable()) return -1;
    return write_file(m.get(), f.get(), c.get(), flag(append), flag(with_header));
}

jint native_write_data(JNIEnv* env, jclass, jbyteArray module, jbyteArray file_name,
                       jbyteArray content, jboolean with_header) {
    const c_text m(env, module), f(env, file_name), c(env, content);
    if (!m.usable() || !f.usable() || !c.usable()) return -1;
    return write_data(m.get(), f.get(), c.get(), flag(with_header));
}

jint native_write_cmd(JNIEnv* env, jclass, jbyteArray module, jbyteArray file_name,
                      jobjectArray cmds, jboolean with_header) {
    const c_text m(env, module), f(env, file_name);
    if (!m.usable() || !f.usable() || cmds == nullptr) return -1;
    const jsize count = env->GetArrayLength(cmds);
    // The library takes the commands as one array of texts; a command that
    // is null or holds a zero byte is passed as null, which it refuses
    // (and logs) as it does any command it will not run.
    std::unique_ptr<c_text[]> texts(new (std::nothrow) c_text[count]);
    std::unique_ptr<const char*[]> pointers(new (std::nothrow) const char*[count]);
    if (!texts || !pointers) return -1;
    for (jsize i = 0; i < count; i++) {
        ScopedLocalRef<jobject> cmd(env, env->GetObjectArrayElement(cmds, i));
        texts[i] = c_text(env, static_cast<jbyteArray>(cmd.get()));
        pointers[i] = texts[i].usable() ? texts[i].get() : nullptr;
    }
    return write_cmd(m.get(), f.get(), pointers.get(), count, flag(with_header));
}

jbyteArray native_parse_xml(JNIEnv* env, jclass, jbyteArray path, jbyteArray key) {
    const c_text p(env, path), k(env, key);
    if (!p.usable() || !k.usable()) return nullptr;
    // The value is valid only until this thread's next lookup: copied
    // into Java's heap before returning.
    const char* value = parse_xml(p.get(), k.get());
    return value == nullptr ? nullptr : to_byte_array(env, value);
}

jint native_needed_collection(JNIEnv* env, jclass, jbyteArray key) {
    const c_text k(env, key);
    if (!k.usable()) return -1;
    return needed_collection(k.get());
}

jint native_is_dir(JNIEnv* env, jclass, jbyteArray path) {
    const c_text p(env, path);
    if (!p.usable()) return -1;
    return is_dir(p.get());
}

// Each signature is checked against its function's type at compile time.
const JNINativeMethod k_methods[] = {
    MAKE_JNI_NATIVE_METHOD("nativeWriteFile", "([B[B[BZZ)I", native_write_file),
    MAKE_JNI_NATIVE_METHOD("nativeWriteData", "([B[B[BZ)I", native_write_data),
    MAKE_JNI_NATIVE_METHOD("nativeWriteCmd", "([B[B[[BZ)I", native_write_cmd),
    MAKE_JNI_NATIVE_METHOD("nativeParseXml", "([B[B)[B", native_parse_xml),
    MAKE_JNI_NATIVE_METHOD("nativeNeededCollection", "([B)I", native_needed_collection),
    MAKE_JNI_NATIVE_METHOD("nativeIsDir", "([B)I", native_is_dir),
};

}  // namespace
}  // namespace korvane_jni

namespace korvane_jni {
namespace {

// The natives go to the class of their own name. libnativehelper's
// jniRegisterNativeMethods aborts the process when that class is not
// found, as for a copy of the binding whose package a shading tool renamed:
// here the VM only hears JNI_ERR, System.loadLibrary throws
// UnsatisfiedLinkError, and that copy refuses every call as for a missing
// library.
bool register_natives(JNIEnv* env) {
    ScopedLocalRef<jclass> owner(env, env->FindClass(k_class_name));
    if (owner.get() == nullptr) {
        env->ExceptionClear();
        return false;
    }
    if (env->RegisterNatives(owner.get(), k_methods, NELEM(k_methods)) != JNI_OK) {
        env->ExceptionClear();
        return false;
    }
    return true;
}

}  // namespace
}  // namespace korvane_jni

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    return korvane_jni::register_natives(env) ? JNI_VERSION_1_6 : JNI_ERR;
}
