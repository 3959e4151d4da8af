// The C boundary: the six exported functions, each handing over to its
// subsystem inside a call_scope.
#include "korvane_utils.h"

#include "capture/capture.h"
#include "fs/directories.h"
#include "platform/call_scope.h"
#include "settings/settings_lookup.h"
#include "store/record_writer.h"

extern "C" {

int write_file(const char* module, const char* file_name, const char* content, int append,
               int with_header) {
    korvane::call_scope call;
    return korvane::write_file(module, file_name, content, append, with_header);
}

int write_data(const char* module, const char* file_name, const char* content, int with_header) {
    korvane::call_scope call;
    return korvane::write_data(module, file_name, content, with_header);
}

int write_cmd(const char* module, const char* file_name, const char* const* cmds, int cmd_count,
              int with_header) {
    korvane::call_scope call;
    return korvane::write_cmd(module, file_name, cmds, cmd_count, with_header);
}

const char* parse_xml(const char* path, const char* key) {
    korvane::call_scope call;
    return korvane::parse_xml(path, key);
}

int needed_collection(const char* key) {
    korvane::call_scope call;
    return korvane::needed_collection(key);
}

int is_dir(const char* path) {
    korvane::call_scope call;
    return korvane::is_dir(path);
}

}  // extern "C"
