// Linked only into the test variant of the library.
#include "testing/limits_reset.h"

#include "quota/limit_storage.h"

namespace korvane {

void reset_limits_for_testing() {
    limit_storage::max_file.store(DEFAULT_MAX_FILE_SIZE, std::memory_order_relaxed);
    limit_storage::max_module.store(DEFAULT_MAX_MODULE_SIZE, std::memory_order_relaxed);
    limit_storage::max_root.store(DEFAULT_MAX_ROOT_SIZE, std::memory_order_relaxed);
}

}  // namespace korvane
