#pragma once

#include <signal.h>
#include <termios.h>

#include "util/error.h"

namespace zorv::terminal {

// Puts the terminal on standard input into raw mode (keys arrive one by one, nothing is
// echoed, Ctrl+C arrives as a byte) for the lifetime of the guard, and puts the old settings
// back when the guard goes away. Only one guard may be active at a time.
//
// While a guard is active, SIGINT and SIGTERM restore the terminal and end the process at once
// with status 130 or 143: the prompt cannot return to its caller from a signal handler, and
// leaving the user's terminal without echo is worse than skipping the callers' clean-up. This
// is the only place below the command layer that ends the process.
class RawMode {
 public:
  RawMode() = default;
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Switches standard input to raw mode; fails with "terminal error" when it is not a terminal.
  Status enter();
  // Restores the saved settings now; does nothing when the guard is not active.
  void leave();

 private:
  bool active_ = false;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Restores the terminal of the active guard, flushes standard output and ends the process with
// status 130, as the user asked with Ctrl+C.
[[noreturn]] void exit_interrupted();

// The error a prompt reports when the terminal cannot be used: "terminal error" over `cause`.
Error terminal_error(std::string cause);

}  // namespace zorv::terminal
