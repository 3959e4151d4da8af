#include "fs/dir_reader.h"

#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/retry_eintr.h"

namespace korvane {
namespace {

// The kernel's record for one entry (getdents64).
struct kernel_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

const char* dir_reader::next() {
    for (;;) {
        if (offset_ >= filled_) {
            if (at_end_ || !dir_.valid()) return nullptr;
            long n = retry_eintr(
                [&] { return syscall(SYS_getdents64, dir_.get(), buffer_, sizeof buffer_); });
            if (n <= 0) {
                if (n == 0) errno = 0;
                at_end_ = true;
                return nullptr;
            }
            filled_ = static_cast<size_t>(n);
            offset_ = 0;
        }
        auto* entry = reinterpret_cast<kernel_dirent64*>(buffer_ + offset_);
        offset_ += entry->d_reclen;
        if (!is_dot_entry(entry->d_name)) return entry->d_name;
    }
}

void dir_reader::rewind() {
    if (dir_.valid()) lseek(dir_.get(), 0, SEEK_SET);
    filled_ = 0;
    offset_ = 0;
    at_end_ = false;
}

}  // namespace korvane
