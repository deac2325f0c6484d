#include "terminal/raw_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "util/interrupt.h"
#include "util/write_all.h"

namespace zorv::terminal {

namespace {

// Shared with the signal handler, which may only touch async-signal-safe state.
struct termios g_saved_settings {};
volatile std::sig_atomic_t g_raw_active = 0;
volatile std::sig_atomic_t g_raw_input_fd = STDIN_FILENO;
volatile std::sig_atomic_t g_raw_output_fd = STDERR_FILENO;
volatile std::sig_atomic_t g_resized = 0;

constexpr char kRestoreSequence[] = "\x1b[?25h\r\n";  // show the cursor, leave the prompt line

void restore_terminal_from_handler() {
  if (g_raw_active == 0) return;
  ::tcsetattr(g_raw_input_fd, TCSANOW, &g_saved_settings);
  g_raw_active = 0;
  [[maybe_unused]] const auto written = ::write(g_raw_output_fd, kRestoreSequence, sizeof kRestoreSequence - 1);
}

extern "C" void on_terminating_signal(int signo) {
  restore_terminal_from_handler();
  interrupt::run_exit_report(signo);
  ::_exit(128 + signo);
}

extern "C" void on_resize(int) { g_resized = 1; }

// The controlling terminal, opened on first use and kept for the rest of the run; -1 when the
// process has none.
int controlling_terminal() {
  static const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  return fd;
}

}  // namespace

Error terminal_error(std::string cause) { return Error{"terminal error", {std::move(cause)}}; }

Result<PromptTerminal> prompt_terminal() {
  if (::isatty(STDIN_FILENO) != 1) return std::unexpected(terminal_error("standard input is not a terminal"));
  if (::isatty(STDERR_FILENO) == 1) return PromptTerminal{STDIN_FILENO, STDERR_FILENO};
  const int tty = controlling_terminal();
  if (tty < 0 || ::isatty(tty) != 1) return std::unexpected(terminal_error("standard error is not a terminal"));
  return PromptTerminal{tty, tty};
}

void write_to_prompt_terminal(std::string_view text) {
  std::fflush(stderr);
  const auto terminal = prompt_terminal();
  (void)write_all(terminal ? terminal->output_fd : STDERR_FILENO, text);
}

bool take_resize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

Status RawMode::enter() {
  if (active_ || g_raw_active != 0) return std::unexpected(terminal_error("another prompt is already active"));
  auto terminal = prompt_terminal();
  if (!terminal) return std::unexpected(terminal.error());

  struct termios settings {};
  if (::tcgetattr(terminal->input_fd, &settings) != 0) return std::unexpected(terminal_error(os_error_text(errno)));
  g_saved_settings = settings;
  g_raw_input_fd = terminal->input_fd;
  g_raw_output_fd = terminal->output_fd;

  // Handlers first, so that a signal arriving just after the switch still restores the terminal.
  struct sigaction action {};
  action.sa_handler = on_terminating_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &old_int_);
  ::sigaction(SIGTERM, &action, &old_term_);
  // No SA_RESTART: the resize must end the wait for a key so the prompt can redraw.
  struct sigaction resize {};
  resize.sa_handler = on_resize;
  sigemptyset(&resize.sa_mask);
  ::sigaction(SIGWINCH, &resize, &old_winch_);
  g_resized = 0;

  // Output processing stays on so that "\n" still starts a new line.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  g_raw_active = 1;
  if (::tcsetattr(terminal->input_fd, TCSANOW, &settings) != 0) {
    const int saved_errno = errno;
    g_raw_active = 0;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGWINCH, &old_winch_, nullptr);
    return std::unexpected(terminal_error(os_error_text(saved_errno)));
  }
  terminal_ = *terminal;
  active_ = true;
  return {};
}

void RawMode::leave() {
  if (!active_) return;
  ::tcsetattr(terminal_.input_fd, TCSANOW, &g_saved_settings);
  g_raw_active = 0;
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  ::sigaction(SIGWINCH, &old_winch_, nullptr);
  active_ = false;
}

RawMode::~RawMode() { leave(); }

void exit_interrupted() {
  std::fflush(stdout);
  restore_terminal_from_handler();
  std::fflush(stderr);
  interrupt::run_exit_report(SIGINT);
  ::_exit(130);
}

}  // namespace zorv::terminal
