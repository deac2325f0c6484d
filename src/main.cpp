/*
 * Passes the command line to the CLI entry and returns its status.
 */
#include "cli/main_entry.h"

int main(int argc, char** argv) { return zorv::cli::main_entry(argc, argv); }
