// show's pager: on a terminal, the output goes through $PAGER, else less
// with LESS=FRXK when the user has set no LESS (quit when it fits one
// screen, keep colours' raw control bytes, leave the screen as it is, quit
// on ^C), as journalctl does. Never when standard output is no terminal.
#pragma once

#include <sys/types.h>

namespace plog {

class pager {
  public:
    pager() = default;
    ~pager() { finish(); }
    pager(const pager&) = delete;
    pager& operator=(const pager&) = delete;

    // Starts the pager when standard output is a terminal; standard output
    // then feeds it. A pager that cannot start leaves output as it was
    // (said on standard error); `at_end` starts less at the end (-e).
    void start(bool at_end = false);
    // Closes the pager's input and waits for it to end.
    void finish();
    bool running() const { return child_ > 0; }

  private:
    pid_t child_ = -1;
    int saved_stdout_ = -1;
};

// The program and LESS value the pager runs with, from the environment.
struct pager_choice {
    const char* command;  // run by the shell: $PAGER is the user's own choice
    bool use_less;        // no $PAGER: less, with LESS set when unset
};
pager_choice choose_pager();

}  // namespace plog
