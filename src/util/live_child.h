#pragma once

// A child that lives across calls, talked to through pipes on its standard input, output and
// error: a local MCP server. It starts like every other child (its own session and process
// group, zorv's environment without the withheld variables, never confined) and is spared by
// the orphan sweep after other calls; an interrupt kills it with every other child of zorv.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "util/child_start.h"
#include "util/error.h"
#include "util/process.h"

namespace zorv::process {

class Child;

class LiveChild {
 public:
  // Starts `command` (its time limit, capture sizes, observers and sandbox are not used) with
  // pipes on its three standard streams; fails with the system's reason when it cannot start.
  static Result<std::unique_ptr<LiveChild>> start(const Command& command);

  // Stops the child as `stop` does.
  ~LiveChild();
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  pid_t pid() const;

  // Our non-blocking ends of the child's standard input (write), output and error (read); -1
  // once closed.
  int input_fd() const { return input_.get(); }
  int output_fd() const { return output_.get(); }
  int error_fd() const { return error_.get(); }

  // Hands over our end of the child's standard error, for a reader of its own (a thread).
  Fd take_error_fd() { return std::move(error_); }

  // A descriptor that becomes readable when the child ends, or -1 when the system has none.
  int exit_fd() const;

  // Writes what of `bytes` the pipe takes now without waiting and without SIGPIPE; the count
  // written, or the system's reason (EPIPE once the child stopped reading for good).
  Result<std::size_t> write_some(std::string_view bytes);

  // How the child ended, once it has (it is then reaped); nothing while it runs. Waits up to
  // `patience` for it to end.
  std::optional<Exit> ended(std::chrono::milliseconds patience = std::chrono::milliseconds(0));

  // Ends the child: closes its standard input, gives it a moment to exit, then kills its whole
  // group, reaps it and every orphan it left behind, and closes the pipes. Safe to call again.
  Exit stop();

 private:
  LiveChild(std::unique_ptr<Child> child, Fd input, Fd output, Fd error);

  std::unique_ptr<Child> child_;
  Fd input_;
  Fd output_;
  Fd error_;
  bool stopped_ = false;
};

}  // namespace zorv::process
