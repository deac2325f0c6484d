#include "util/interrupt.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "util/child_reaper.h"

namespace zorv::interrupt {

namespace {

// Lock-free atomics are the only shared state a signal handler may read.
std::atomic<int> g_transient_width{0};
std::atomic<pid_t> g_child_group{0};
// The transient line's gate: a drawer raises `g_drawing` and then looks at `g_erased`; the
// handler raises `g_erased` and then waits while `g_drawing` is up. With sequentially
// consistent order at least one of them sees the other, so no frame follows the final blanks.
std::atomic<bool> g_erased{false};
std::atomic<bool> g_drawing{false};
std::atomic<void (*)(int)> g_exit_report{nullptr};
// The note: the descriptor is set last and cleared first, so the handler never sees it with a
// text that is not ready.
std::atomic<int> g_note_fd{-1};
std::atomic<const char*> g_note_text{nullptr};
std::atomic<std::size_t> g_note_size{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<void (*)(int)>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free);

// How long the child that got a note may take to read it, and then to act on it, before it is
// killed.
constexpr int kNoteReadSteps = 200;
constexpr long kNoteReadStepNanos = 5'000'000;
constexpr long kNoteActNanos = 100'000'000;

// How long the handler waits for a draw under way (a terminal may block a write for a while).
constexpr int kDrawWaitSteps = 200;
constexpr long kDrawWaitStepNanos = 1'000'000;

void write_all(std::string_view text, int fd = STDERR_FILENO) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the registered note, if any, and waits a moment for its reader.
void deliver_note() {
  const int fd = g_note_fd.exchange(-1);
  if (fd < 0) return;
  const char* text = g_note_text.load();
  if (text == nullptr) return;
  // A reader that is gone must not turn the interrupt into a death by SIGPIPE; the process ends
  // right after, so the mask is not restored.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  write_all(std::string_view(text, g_note_size.load()), fd);
  // The pipe empties once the child has read the note.
  for (int step = 0; step < kNoteReadSteps; ++step) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) break;
    const timespec pause{0, kNoteReadStepNanos};
    ::nanosleep(&pause, nullptr);
  }
  const timespec act{0, kNoteActNanos};
  ::nanosleep(&act, nullptr);
}

}  // namespace

bool draw_transient_line(std::string_view frame) {
  g_drawing.store(true);
  const bool open = !g_erased.load();
  if (open) write_all(frame);
  g_drawing.store(false);
  return open;
}

void erase_transient_line() {
  int width = g_transient_width.exchange(0);
  if (width <= 0) return;
  char spaces[64];
  for (char& c : spaces) c = ' ';
  write_all("\r");
  while (width > 0) {
    const int chunk = width < 64 ? width : 64;
    write_all(std::string_view(spaces, static_cast<std::size_t>(chunk)));
    width -= chunk;
  }
  write_all("\r");
}

void erase_transient_line_for_exit() {
  g_erased.store(true);
  for (int step = 0; g_drawing.load() && step < kDrawWaitSteps; ++step) {
    const timespec pause{0, kDrawWaitStepNanos};
    ::nanosleep(&pause, nullptr);
  }
  erase_transient_line();
}

SignalShield::SignalShield() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

SignalShield::~SignalShield() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void set_exit_report(ExitReport report) { g_exit_report.store(report); }

ExitReport take_exit_report() { return g_exit_report.exchange(nullptr); }

void set_note(int fd, std::string_view note) {
  g_note_fd.store(-1);
  g_note_text.store(note.data());
  g_note_size.store(note.size());
  g_note_fd.store(fd);
}

void clear_note() { g_note_fd.store(-1); }

void run_exit_report(int signo) {
  if (const ExitReport report = take_exit_report()) report(signo);
}

namespace {

extern "C" void on_interrupt(int signo) {
  deliver_note();
  if (const pid_t group = g_child_group.load(); group > 0) ::kill(-group, SIGKILL);
  erase_transient_line_for_exit();
  // What left the group (a session of its own, a daemon) came to zorv as an orphan: it must
  // not outlive zorv either.
  child_reaper::kill_and_reap_children(nullptr, 0);
  run_exit_report(signo);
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
