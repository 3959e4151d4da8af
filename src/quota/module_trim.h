#pragma once

namespace korvane {

// Deletes the least recently modified record file of the module directory
// `path` when its record files add up to the module limit or more.
void trim_module_dir(const char* path);

}  // namespace korvane
