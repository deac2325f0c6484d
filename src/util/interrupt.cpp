#include "util/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace zorv::interrupt {

namespace {

// Lock-free atomics are the only shared state a signal handler may read.
std::atomic<int> g_transient_width{0};
std::atomic<pid_t> g_child_group{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void blank_transient_line() {
  int width = g_transient_width.exchange(0);
  if (width <= 0) return;
  char spaces[64];
  for (char& c : spaces) c = ' ';
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, "\r", 1);
  while (width > 0) {
    const int chunk = width < 64 ? width : 64;
    ignored = ::write(STDERR_FILENO, spaces, static_cast<size_t>(chunk));
    width -= chunk;
  }
  ignored = ::write(STDERR_FILENO, "\r", 1);
}

extern "C" void on_interrupt(int signo) {
  if (const pid_t group = g_child_group.load(); group > 0) ::kill(-group, SIGKILL);
  blank_transient_line();
  ::_exit(128 + signo);
}

}  // namespace

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void set_transient_line(int width) { g_transient_width.store(width); }

void set_child_group(pid_t group) { g_child_group.store(group); }

}  // namespace zorv::interrupt
