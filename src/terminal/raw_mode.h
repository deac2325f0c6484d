#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

#include "util/error.h"

namespace zorv::terminal {

// The terminal the prompts use: standard input and standard error when both are terminals;
// else, when standard input is a terminal, the controlling terminal (/dev/tty), as git and
// ssh do, so that `zorv ... 2>log` can still ask.
struct PromptTerminal {
  int input_fd = -1;
  int output_fd = -1;
};

// The terminal to prompt on; fails with "terminal error" (standard input or standard error is
// not a terminal) when there is none.
Result<PromptTerminal> prompt_terminal();

// Puts the prompt terminal into raw mode (keys arrive one by one, nothing is echoed, Ctrl+C
// arrives as a byte) for the lifetime of the guard, and puts the old settings back when the
// guard goes away. Only one guard may be active at a time.
//
// While a guard is active, SIGINT and SIGTERM restore the terminal and end the process at once
// with status 130 or 143: the prompt cannot return to its caller from a signal handler, and
// leaving the user's terminal without echo is worse than skipping the callers' clean-up. This
// is the only place below the command layer that ends the process. SIGWINCH is noted for
// `take_resize`.
class RawMode {
 public:
  RawMode() = default;
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Switches the prompt terminal to raw mode; fails with "terminal error" when there is none.
  Status enter();
  // Restores the saved settings now; does nothing when the guard is not active.
  void leave();

  // The terminal in use; valid after a successful `enter`.
  const PromptTerminal& terminal() const { return terminal_; }

 private:
  bool active_ = false;
  PromptTerminal terminal_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_winch_ {};
};

// True once after the terminal changed its size while a guard was active.
bool take_resize();

// Restores the terminal of the active guard, flushes standard output and ends the process with
// status 130, as the user asked with Ctrl+C.
[[noreturn]] void exit_interrupted();

// Writes `text` where the prompts draw (see `prompt_terminal`); when there is no terminal to
// prompt on, to standard error.
void write_to_prompt_terminal(std::string_view text);

// The error a prompt reports when the terminal cannot be used: "terminal error" over `cause`.
Error terminal_error(std::string cause);

}  // namespace zorv::terminal
