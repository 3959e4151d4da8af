// Memory for the library's few allocations (result buffers, the module
// trim's candidate list), mapped straight from the kernel rather than
// taken from the C library's allocator. Every fork takes the allocator's
// locks (glibc and bionic alike): a signal handler that forks while its
// thread is inside the library would hang in that fork if the call had
// been inside malloc. A mapping is one system call and no lock.
#pragma once

#include <stddef.h>
#include <sys/mman.h>

namespace korvane {

// `bytes` of zeroed memory, or null (no memory, or `bytes` is 0).
inline void* map_zeroed(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// A mapping of `count` zeroed `T`s that lasts as long as its owner; `T`
// must be a type that zeroed bytes make a valid value of. Empty when the
// memory could not be had or its size would not fit a size_t.
template <typename T>
class mapped_array {
  public:
    explicit mapped_array(size_t count) {
        if (__builtin_mul_overflow(count, sizeof(T), &bytes_)) bytes_ = 0;
        data_ = static_cast<T*>(map_zeroed(bytes_));
    }
    ~mapped_array() {
        if (data_) munmap(data_, bytes_);
    }
    mapped_array(const mapped_array&) = delete;
    mapped_array& operator=(const mapped_array&) = delete;

    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    size_t bytes_ = 0;
    T* data_ = nullptr;
};

}  // namespace korvane
