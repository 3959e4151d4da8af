#pragma once

#include "quota/record_context.h"

namespace korvane {

// Deletes the least recently modified record file of the module directory
// open as `module_fd` when its record files add up to the module limit or
// of `context` or more; ages are judged from `context.now`. `shown_path`
// is the directory's path, only for messages. The
// directory is reached only through `module_fd` (whose listing position
// the trim moves), so a name swapped meanwhile changes nothing.
void trim_module_dir(int module_fd, const char* shown_path, const record_context& context);

}  // namespace korvane
