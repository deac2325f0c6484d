#pragma once

#include <sys/types.h>

namespace zorv::interrupt {

// Installs the process-wide SIGINT and SIGTERM handlers: they erase a transient status line
// still on the terminal, kill the running child process group, and end the process with 130
// (SIGINT) or 143 (SIGTERM). Prompts put their own handlers in place while they run.
void install_handlers();

// Tells the handlers that a transient line of `width` columns is on standard error (0: none),
// so that an interrupt blanks it instead of leaving it behind.
void set_transient_line(int width);

// Tells the handlers which child process group to kill on an interrupt (0: none).
void set_child_group(pid_t group);

}  // namespace zorv::interrupt
