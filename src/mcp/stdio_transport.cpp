#include "mcp/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "util/interrupt.h"
#include "util/live_child.h"
#include "util/log.h"

namespace zorv::mcp {

namespace {

// How long a server whose output ended may take to end too, so that the reason can name its
// exit status.
constexpr std::chrono::milliseconds kExitPatience{1000};
// The longest stderr line logged; the rest of the line is dropped.
constexpr std::size_t kMaxStderrLine = 4096;
constexpr std::size_t kReadChunk = 65536;

std::string exit_reason(const process::Exit& exit) {
  if (exit.signal != 0) return fmt::format("the server was killed by signal {}", exit.signal);
  return fmt::format("the server exited with status {}", exit.code);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Copies a server's standard error into the -v log, one line per line, until the server's end
// closes it or `stop` is called.
class StderrLogger {
 public:
  StderrLogger(std::string server_name, process::Fd fd) : server_name_(std::move(server_name)), fd_(std::move(fd)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_.reset(fds[0]);
      wake_write_.reset(fds[1]);
    }
    // Interrupts are handled on the main thread, never on this one.
    interrupt::SignalShield shield;
    thread_ = std::thread([this] { run(); });
  }
  ~StderrLogger() { stop(); }
  StderrLogger(const StderrLogger&) = delete;
  StderrLogger& operator=(const StderrLogger&) = delete;

  // Logs what is left to read and ends the thread.
  void stop() {
    if (!thread_.joinable()) return;
    if (wake_write_.valid()) {
      [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), "x", 1);
    }
    thread_.join();
  }

 private:
  void run() {
    bool stopping = false;
    while (fd_.valid()) {
      std::array<pollfd, 2> fds{{{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
      if (!stopping) ::poll(fds.data(), wake_read_.valid() ? 2 : 1, -1);
      if (fds[1].revents != 0) stopping = true;
      if (!read_available() && stopping) break;
    }
    if (!line_.empty()) log_line();
  }

  // Reads what the pipe holds now; false when nothing more will come now (closed or empty).
  bool read_available() {
    std::array<char, kReadChunk> buffer;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      if (n <= 0) {
        fd_.reset();
        return false;
      }
      take({buffer.data(), static_cast<std::size_t>(n)});
    }
  }

  void take(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (line_.size() < kMaxStderrLine) line_.append(piece.substr(0, kMaxStderrLine - line_.size()));
      if (newline == std::string_view::npos) return;
      log_line();
      chunk.remove_prefix(newline + 1);
    }
  }

  void log_line() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    log::get("mcp")->info("MCP server '{}' (stderr): {}", server_name_, line_);
    line_.clear();
  }

  std::string server_name_;
  process::Fd fd_;
  process::Fd wake_read_;
  process::Fd wake_write_;
  std::string line_;
  std::thread thread_;
};

class StdioTransport final : public Transport {
 public:
  StdioTransport(const std::string& server_name, std::unique_ptr<process::LiveChild> child)
      : child_(std::move(child)), stderr_logger_(server_name, child_->take_error_fd()) {}
  ~StdioTransport() override { close(); }

  Status send(std::string_view message) override {
    if (gone_reason_) return fail(*gone_reason_);
    pending_.append(message);
    pending_.push_back('\n');
    return flush_pending();
  }

  Result<std::optional<Incoming>> receive(Clock::time_point deadline) override {
    for (;;) {
      if (!ready_.empty()) {
        Incoming next = std::move(ready_.front());
        ready_.pop_front();
        return next;
      }
      if (gone_reason_) return fail(*gone_reason_);
      if (output_closed_) {
        mark_gone();
        continue;
      }
      if (!pending_.empty()) {
        // A server that stopped reading may still answer; its end shows on the output.
        [[maybe_unused]] auto flushed = flush_pending();
      }
      std::array<pollfd, 3> fds{};
      nfds_t count = 0;
      fds[count++] = {child_->output_fd(), POLLIN, 0};
      const bool writing = !pending_.empty() && child_->input_fd() >= 0;
      if (writing) fds[count++] = {child_->input_fd(), POLLOUT, 0};
      const int exit_slot = child_->exit_fd() >= 0 ? static_cast<int>(count) : -1;
      if (exit_slot >= 0) fds[count++] = {child_->exit_fd(), POLLIN, 0};
      const int timeout = milliseconds_until(deadline);
      ::poll(fds.data(), count, timeout);
      read_available();
      if (!ready_.empty()) continue;
      if (exit_slot >= 0 && fds[exit_slot].revents != 0) {
        // It ended while something it left behind still holds its output: nothing more will
        // come from the server itself.
        mark_gone();
        continue;
      }
      if (output_closed_) continue;
      if (timeout == 0) return std::nullopt;
    }
  }

  int interrupt_fd() const override {
    // A message half written would swallow the start of the note.
    return pending_.empty() && !gone_reason_ ? child_->input_fd() : -1;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    child_->stop();
    stderr_logger_.stop();
    if (!gone_reason_) gone_reason_ = "the connection was closed";
  }

 private:
  Status flush_pending() {
    while (!pending_.empty()) {
      auto written = child_->write_some(pending_);
      if (!written) {
        pending_.clear();
        mark_gone("the server closed its input");
        return fail(*gone_reason_);
      }
      if (*written == 0) return {};
      pending_.erase(0, *written);
    }
    return {};
  }

  // Reads what the output holds now, in pieces, until a message is complete or nothing is left.
  void read_available() {
    std::array<char, kReadChunk> buffer;
    while (!output_closed_ && ready_.empty()) {
      const ssize_t n = ::read(child_->output_fd(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        output_closed_ = true;
        return;
      }
      take({buffer.data(), static_cast<std::size_t>(n)});
    }
  }

  // Splits the output into messages; a message that grows past the limit is dropped as it
  // arrives and reported once.
  void take(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (discarding_) {
        // Already reported: skip to the end of the message.
      } else if (partial_.size() + piece.size() > kMaxMessageBytes) {
        ready_.push_back(Incoming{.text = {}, .oversized = true, .bytes = partial_.size() + piece.size()});
        std::string().swap(partial_);
        discarding_ = true;
      } else {
        partial_.append(piece);
      }
      if (newline == std::string_view::npos) return;
      chunk.remove_prefix(newline + 1);
      if (discarding_) {
        discarding_ = false;
        continue;
      }
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      if (partial_.find_first_not_of(" \t") != std::string::npos) ready_.push_back(Incoming{.text = std::move(partial_)});
      partial_.clear();
      if (partial_.capacity() > kReadChunk) std::string().swap(partial_);
    }
  }

  // Records why the server is gone: how it ended, or `otherwise` while it still runs.
  void mark_gone(std::string otherwise = "the server closed its output") {
    if (gone_reason_) return;
    if (auto exit = child_->ended(kExitPatience)) {
      gone_reason_ = exit_reason(*exit);
    } else {
      gone_reason_ = std::move(otherwise);
    }
  }

  std::unique_ptr<process::LiveChild> child_;
  StderrLogger stderr_logger_;
  std::string pending_;
  std::string partial_;
  std::deque<Incoming> ready_;
  bool discarding_ = false;
  bool output_closed_ = false;
  bool closed_ = false;
  std::optional<std::string> gone_reason_;
};

}  // namespace

Result<std::unique_ptr<Transport>> start_local_server(const config::McpServer& server) {
  process::Command command;
  command.program = server.command;
  command.arguments = server.args;
  command.working_directory = server.cwd;
  command.extra_environment = server.env;
  auto child = process::LiveChild::start(command);
  if (!child) return std::unexpected(child.error());
  log::get("mcp")->info("MCP server '{}' started as process {}", server.name, (*child)->pid());
  return std::make_unique<StdioTransport>(server.name, std::move(*child));
}

}  // namespace zorv::mcp
