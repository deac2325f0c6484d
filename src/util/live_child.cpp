#include "util/live_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/spawned_child.h"

namespace zorv::process {

namespace {

using Clock = std::chrono::steady_clock;

// How long a child whose input was closed may take to exit by itself before its group is
// killed: enough for a well-behaved server to notice the end of its input, short enough that a
// run's end does not drag.
constexpr std::chrono::milliseconds kStopGrace{100};
// Without a pidfd, how often a child is checked for having ended.
constexpr int kFallbackPollMs = 5;

// Blocks SIGPIPE on this thread while it lives and swallows one that a write raised, so that a
// child that stopped reading makes the write fail with EPIPE instead of ending zorv.
class SigpipeHeld {
public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  void swallow() {
    if (was_pending_) return;
    const timespec none{0, 0};
    ::sigtimedwait(&pipe_, nullptr, &none);
  }

private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

} // namespace

Result<std::unique_ptr<LiveChild>> LiveChild::start(const Command& command) {
  auto input = make_pipe(OurEnd::Write);
  if (!input) return std::unexpected(input.error());
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto error = make_pipe();
  if (!error) return std::unexpected(error.error());

  Command unconfined = command;
  unconfined.sandbox = {};
  auto child =
      spawn(unconfined, {.in = input->read_end.get(), .out = output->write_end.get(), .err = error->write_end.get()},
            InterruptGroup::kLeave);
  if (!child) return std::unexpected(child.error());
  return std::unique_ptr<LiveChild>(new LiveChild(std::move(*child), std::move(input->write_end),
                                                  std::move(output->read_end), std::move(error->read_end)));
}

LiveChild::LiveChild(std::unique_ptr<Child> child, Fd input, Fd output, Fd error)
    : child_(std::move(child)), input_(std::move(input)), output_(std::move(output)), error_(std::move(error)) {}

LiveChild::~LiveChild() { stop(); }

pid_t LiveChild::pid() const { return child_->pid(); }

int LiveChild::exit_fd() const { return child_->exit_fd(); }

Result<std::size_t> LiveChild::write_some(std::string_view bytes) {
  if (!input_.valid()) return fail(os_error_text(EPIPE));
  SigpipeHeld held;
  for (;;) {
    const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::size_t{0};
    const int error = errno;
    if (error == EPIPE) held.swallow();
    return fail(os_error_text(error));
  }
}

std::optional<Exit> LiveChild::ended(std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (child_->has_ended()) {
      // The rest of its group goes with it; once reaped, the group could no longer be named.
      child_->kill_group();
      return child_->wait_for_exit();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (child_->exit_fd() >= 0) {
      pollfd exit_ready{child_->exit_fd(), POLLIN, 0};
      ::poll(&exit_ready, 1, static_cast<int>(left));
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, kFallbackPollMs)));
    }
  }
}

Exit LiveChild::stop() {
  if (!stopped_) {
    stopped_ = true;
    input_.reset();
    ended(kStopGrace);
    child_->kill_group();
    child_->wait_for_exit();
    // Whatever it left behind came to zorv: nothing of it may outlive the run.
    sweep_orphans();
    output_.reset();
    error_.reset();
  }
  return child_->wait_for_exit();
}

} // namespace zorv::process
