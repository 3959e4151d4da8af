/*
 * Compares the data partition's free space with a fixed floor, so that write_file can give up
 * before it creates or opens anything in the store.
 */
#include "store/free_space.h"

#include <errno.h>
#include <string.h>
#include <sys/statfs.h>

#include <cstdint>

#include "messages.h"
#include "paths.h"
#include "platform/log.h"

namespace korvane {

bool has_free_space() {
    const char* data = data_partition_path();
    struct statfs fs;
    if (statfs(data, &fs) != 0) {
        // Without figures the floor cannot be kept: refuse rather than
        // write blind.
        int err = errno;
        KORVANE_LOG(MSG_STATFS_FAIL, data, strerror(err));
        return false;
    }
    unsigned long long free_mb =
        free_megabytes(static_cast<uint64_t>(fs.f_bsize), static_cast<uint64_t>(fs.f_bfree));
    // Exactly the floor is refused, and part megabytes don't count: 25,600 free blocks of 4096
    // bytes give 100, as do 25,855.
    if (free_mb <= static_cast<unsigned long long>(MIN_FREE_MB)) {
        KORVANE_LOG(MSG_FREE_SPACE_LOW, DATA_PARTITION, free_mb,
                    MIN_FREE_MB);
        return false;
    }
    return true;
}

}  // namespace korvane
