/*
 * Reports whether each standard stream is a terminal and whether the user can be asked.
 */
#include "terminal/terminal.h"

#include <unistd.h>

#include "util/env.h"
#include "util/utf8.h"

namespace zorv::terminal {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool ci_is_set() {
  const auto value = env::get("CI");
  // A CI value that is not valid UTF-8 counts as unset.
  return value && utf8::is_valid(*value);
}

bool is_interactive() { return stdin_is_terminal() && !ci_is_set(); }

}  // namespace zorv::terminal
