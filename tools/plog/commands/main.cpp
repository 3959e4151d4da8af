/*
 * Hands the command line to plog::run() and exits with its status.
 */
#include "commands/plog.h"

int main(int argc, char** argv) { return plog::run(argc, argv); }
