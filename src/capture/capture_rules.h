// The decisions of the capture entry points, as plain functions of their
// inputs.
#pragma once

#include <stddef.h>

namespace korvane {

// Capacities, terminating zero included.
inline constexpr size_t MODULE_TAG_CAPACITY = 128;
inline constexpr size_t COMMAND_CAPACITY = 128;
inline constexpr size_t LINE_CAPACITY = 1024;

inline constexpr char LOGCAT_COMMAND[] = "logcat -v time -b system -b main -b events -t 500";
inline constexpr char TOP_COMMAND[] = "top -m 10 -t -n 3";

enum class tag_check { belongs, foreign, module_too_long };

// Whether `file_name` carries the module tag `module` + "_" anywhere.
tag_check check_module_tag(const char* module, const char* file_name);

// The command run for the text a client gave: the fixed logcat command for
// any text that mentions "logcat", else the fixed top command for any text
// that mentions "top", else the text itself. Null when the text itself
// does not fit the command capacity: a command is never run cut short.
const char* choose_command(const char* text);

}  // namespace korvane
