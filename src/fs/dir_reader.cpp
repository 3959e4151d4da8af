/*
 * Walks a directory with raw getdents64 calls, keeping all progress in the caller's dir_batch.
 * next_dir_entry refills the buffer once offset reaches filled; rewind_dir resets batch and
 * descriptor position together, so leftover entries are dropped.
 */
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

const char* next_dir_entry(int fd, char* buffer, size_t capacity, dir_batch* batch) {
    for (;;) {
        if (batch->offset >= batch->filled) {
            if (batch->at_end || fd < 0) {
                if (batch->error) errno = batch->error;
                return nullptr;
            }
            ++batch->reads;
            long n = retry_eintr([&] { return syscall(SYS_getdents64, fd, buffer, capacity); });
            if (n <= 0) {
                // A zero return leaves errno untouched, so it is cleared to tell the end from a
                // failed read.
                if (n == 0) errno = 0;
                batch->at_end = true;
                return nullptr;
            }
            batch->filled = static_cast<size_t>(n);
            batch->offset = 0;
        }
        auto* entry = reinterpret_cast<kernel_dirent64*>(buffer + batch->offset);
        // Records vary in length, so d_reclen gives the step. The name returned points into the
        // buffer and lasts only until the next refill.
        batch->offset += entry->d_reclen;
        if (!is_dot_entry(entry->d_name)) return entry->d_name;
    }
}

int rewind_dir(int fd, dir_batch* batch) {
    size_t reads = batch->reads;
    *batch = dir_batch();
    // The read count runs on across rewinds.
    batch->reads = reads;
    if (fd < 0 || lseek(fd, 0, SEEK_SET) == 0) return 0;
    int err = errno;
    batch->at_end = true;
    batch->error = err;
    return -err;
}

}  // namespace korvane
