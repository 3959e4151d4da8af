#include "capture/capture.h"

#include <stdio.h>
#include <string.h>

#include "capture/capture_rules.h"
#include "capture/command_output.h"
#include "messages.h"
#include "paths.h"
#include "platform/fork_state.h"
#include "platform/log.h"
#include "store/record_writer.h"

namespace korvane {
namespace {

// Stores every line the command prints as a record of its own; a line
// longer than the line buffer arrives in several pieces, each a record.
void capture_output(const char* module, const char* file_name, const char* command) {
    // The pipe is close-on-exec, so commands started by other threads do
    // not hold it open.
    command_output output(command);
    char line[LINE_CAPACITY];
    while (output.next_piece(line, sizeof line)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
        // An empty line is refused by the writer, which logs it.
        write_file(module, file_name, line, 1, 0);
    }
}

}  // namespace

int write_data(const char* module, const char* file_name, const char* content, int with_header) {
    if (!module || !file_name || !content) return -1;
    if (check_module_tag(module, file_name) != tag_check::belongs) return -1;
    return write_file(module, file_name, content, 1, with_header);
}

int write_cmd(const char* module, const char* file_name, const char* const* cmds, int cmd_count,
              int with_header) {
    if (!module || !file_name || !cmds) return -1;
    if (check_module_tag(module, file_name) != tag_check::belongs) return -1;
    // From a fork handler (of the client's own fork, or of one of this
    // function's): running commands would fork again inside the fork.
    if (fork_in_progress_here()) return -1;
    // The header goes on the first command record written, also when the
    // commands before it were refused.
    bool header_due = with_header == 1;
    for (int i = 0; i < cmd_count; ++i) {
        if (!cmds[i]) continue;
        const char* command = choose_command(cmds[i]);
        if (!command) {
            KORVANE_LOG(MSG_CMD_TOO_LONG,
                        strlen(cmds[i]), COMMAND_CAPACITY - 1, cmds[i]);
            continue;
        }
        char record[LINE_CAPACITY];
        int n = snprintf(record, sizeof record, "cmd: %s", command);
        if (n < 0 || static_cast<size_t>(n) >= sizeof record) continue;  // a command fits: never
        if (write_file(module, file_name, record, 1, header_due ? 1 : 0) >= 0) header_due = false;
        KORVANE_LOG(MSG_CMD_RUN, cmd_count, command);
        capture_output(module, file_name, command);
    }
    return 0;
}

}  // namespace korvane
