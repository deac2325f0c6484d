#include "terminal/raw_mode.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace zorv::terminal {

namespace {

// Shared with the signal handler, which may only touch async-signal-safe state.
struct termios g_saved_settings {};
volatile std::sig_atomic_t g_raw_active = 0;

constexpr char kRestoreSequence[] = "\x1b[?25h\r\n";  // show the cursor, leave the prompt line

void restore_terminal_from_handler() {
  if (g_raw_active == 0) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_settings);
  g_raw_active = 0;
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kRestoreSequence, sizeof kRestoreSequence - 1);
}

extern "C" void on_terminating_signal(int signo) {
  restore_terminal_from_handler();
  ::_exit(128 + signo);
}

}  // namespace

Error terminal_error(std::string cause) { return Error{"terminal error", {std::move(cause)}}; }

Status RawMode::enter() {
  if (active_ || g_raw_active != 0) return std::unexpected(terminal_error("another prompt is already active"));
  if (::isatty(STDIN_FILENO) != 1) return std::unexpected(terminal_error("standard input is not a terminal"));
  if (::isatty(STDERR_FILENO) != 1) return std::unexpected(terminal_error("standard error is not a terminal"));

  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return std::unexpected(terminal_error(os_error_text(errno)));
  g_saved_settings = settings;

  // Handlers first, so that a signal arriving just after the switch still restores the terminal.
  struct sigaction action {};
  action.sa_handler = on_terminating_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &old_int_);
  ::sigaction(SIGTERM, &action, &old_term_);

  // Output processing stays on so that "\n" still starts a new line.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  g_raw_active = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    const int saved_errno = errno;
    g_raw_active = 0;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    return std::unexpected(terminal_error(os_error_text(saved_errno)));
  }
  active_ = true;
  return {};
}

void RawMode::leave() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_settings);
  g_raw_active = 0;
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  active_ = false;
}

RawMode::~RawMode() { leave(); }

void exit_interrupted() {
  std::fflush(stdout);
  restore_terminal_from_handler();
  std::fflush(stderr);
  ::_exit(130);
}

}  // namespace zorv::terminal
