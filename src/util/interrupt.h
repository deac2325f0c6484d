#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string_view>

namespace zorv::interrupt {

// Installs the process-wide SIGINT and SIGTERM handlers: they erase a transient status line
// still on the terminal, kill the running child process group and every other child process
// (orphans that left the group come to zorv), reap them, and end the process with 130 (SIGINT)
// or 143 (SIGTERM). Prompts put their own handlers in place while they run.
void install_handlers();

// Tells the handlers that a transient line of `width` columns is on standard error (0: none),
// so that an interrupt blanks it instead of leaving it behind.
void set_transient_line(int width);

// Writes `frame`, a redraw of the transient line, to standard error unless the line has been
// erased for good; false when nothing was written.
bool draw_transient_line(std::string_view frame);

// Blanks the transient line and forgets it (the line is done; later lines may come).
void erase_transient_line();

// Blanks the transient line for good, as the handlers do just before the process ends: a draw
// under way on another thread finishes first, and no later draw writes anything.
// Async-signal-safe.
void erase_transient_line_for_exit();

// Blocks SIGINT and SIGTERM on the calling thread while it lives, so that a thread started
// meanwhile (a drawing thread) inherits the block and the handlers never run on it.
class SignalShield {
 public:
  SignalShield();
  ~SignalShield();
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;

 private:
  sigset_t saved_;
};

// Tells the handlers which child process group to kill on an interrupt (0: none).
void set_child_group(pid_t group);

// Registers `note` for the handlers to write to `fd` (a non-blocking pipe to a child) before
// they kill the children, and gives the child a moment to read it: a cancellation a server
// should see. `note` must stay valid until `clear_note`; a later registration replaces it.
void set_note(int fd, std::string_view note);

// Takes the registered note away.
void clear_note();

// What runs once just before an interrupt ends the process, given the signal (async-signal-safe).
using ExitReport = void (*)(int signo);

// Registers `report` to run once just before an interrupt ends the process, after the terminal
// is tidied: a summary the user was promised on every ending.
void set_exit_report(ExitReport report);

// Takes the registered report away so that nothing runs it later, and returns it (nullptr when
// none is registered or it already ran): the normal ending prints its own and must not get a
// second one from a late signal. Async-signal-safe.
ExitReport take_exit_report();

// Runs the registered report for `signo` unless it already ran or was taken. Async-signal-safe.
void run_exit_report(int signo);

}  // namespace zorv::interrupt
