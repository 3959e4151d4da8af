// plog: the command-line client of the log store.
#pragma once

namespace plog {

// Runs one plog command line; returns the process exit status.
int run(int argc, char** argv);

// Prints the store at a glance on standard output; only reads.
int print_status();

}  // namespace plog
