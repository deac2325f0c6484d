#include "util/process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "util/child_start.h"
#include "util/spawned_child.h"

namespace zorv::process {

namespace {

using Clock = std::chrono::steady_clock;

// After the child ended, how long the pipes may still take to reach their end (processes that
// were just killed closing them); a process the sweep could not reach (one that found another
// subreaper) could hold them forever.
constexpr std::chrono::milliseconds kDrainGrace{200};
// Without a pidfd, how often a child that still holds its pipes is checked for having ended.
constexpr int kFallbackPollMs = 10;

// One captured output stream: our end of its pipe and what was read from it.
struct StreamReader {
  Fd fd;
  CapturedStream* capture = nullptr;
  const StreamObserver* observer = nullptr;
  std::size_t keep_bytes = 0;

  bool open() const { return fd.valid(); }

  // Reads what the pipe holds now; closes it at its end.
  void read_available() {
    std::array<char, 65536> buffer;
    while (fd.valid()) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        fd.reset();
        return;
      }
      take({buffer.data(), static_cast<std::size_t>(n)});
    }
  }

  void take(std::string_view chunk) {
    capture->total_bytes += chunk.size();
    if (capture->kept.size() < keep_bytes) {
      capture->kept.append(chunk.substr(0, keep_bytes - capture->kept.size()));
    }
    if (*observer) (*observer)(chunk);
  }
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until one of the readers or the child's exit descriptor is ready, or `timeout_ms`.
void wait_ready(std::array<StreamReader*, 2> readers, int exit_fd, int timeout_ms) {
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  for (StreamReader* reader : readers) {
    if (reader->open()) fds[count++] = {reader->fd.get(), POLLIN, 0};
  }
  if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
  ::poll(fds.data(), count, timeout_ms);
}

// After the group and the orphans are gone: reads what the pipes still hold until their end, or
// a short grace when a process out of reach keeps them open.
void drain(std::array<StreamReader*, 2> readers) {
  const auto deadline = Clock::now() + kDrainGrace;
  for (;;) {
    for (StreamReader* reader : readers) reader->read_available();
    if (!readers[0]->open() && !readers[1]->open()) return;
    const int left = milliseconds_until(deadline);
    if (left == 0) return;
    wait_ready(readers, -1, left);
  }
}

// Follows the child until it ends or the deadline passes, reading its output meanwhile; then
// kills what is left of its group and every orphan it left, and reaps them.
Exit follow(Child& child, std::array<StreamReader*, 2> readers, Clock::time_point deadline) {
  bool timed_out = false;
  for (;;) {
    for (StreamReader* reader : readers) reader->read_available();
    if (child.has_ended()) break;
    const int left = milliseconds_until(deadline);
    if (left == 0) {
      timed_out = true;
      break;
    }
    if (child.exit_fd() >= 0) {
      wait_ready(readers, child.exit_fd(), left);
    } else if (readers[0]->open() || readers[1]->open()) {
      wait_ready(readers, -1, std::min(left, kFallbackPollMs));
    } else {
      ::poll(nullptr, 0, std::min(left, kFallbackPollMs));
    }
  }
  child.kill_group();
  Exit exit = child.wait_for_exit();
  exit.timed_out = timed_out;
  sweep_orphans();
  drain(readers);
  return exit;
}

}  // namespace

Result<CapturedRun> run_captured(const Command& command) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  auto child = spawn(command, {.out = out_pipe->write_end.get(), .err = err_pipe->write_end.get()});
  if (!child) return std::unexpected(child.error());
  // Only the child may hold the write ends, or the pipes would never reach their end.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  CapturedRun run;
  StreamReader out{std::move(out_pipe->read_end), &run.out, &command.observe_stdout, command.keep_bytes};
  StreamReader err{std::move(err_pipe->read_end), &run.err, &command.observe_stderr, command.keep_bytes};
  run.exit = follow(**child, {&out, &err}, Clock::now() + command.time_limit);
  return run;
}

Result<Exit> run_inheriting(const Command& command) {
  auto child = spawn(command, {});
  if (!child) return std::unexpected(child.error());
  StreamReader none_out, none_err;
  return follow(**child, {&none_out, &none_err}, Clock::now() + command.time_limit);
}

}  // namespace zorv::process
