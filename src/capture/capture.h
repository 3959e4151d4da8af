#pragma once

namespace korvane {

// See write_data and write_cmd in korvane_utils.h.
int write_data(const char* module, const char* file_name, const char* content, int with_header);
int write_cmd(const char* module, const char* file_name, const char* const* cmds, int cmd_count,
              int with_header);

}  // namespace korvane
