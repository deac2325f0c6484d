#pragma once

#include <functional>
#include <string>

namespace zorv::test {

// Points file descriptor `fd` at `target` for one scope; the C streams are flushed on both ends
// so that nothing written before or after lands on the wrong side.
class FdRedirect {
public:
  FdRedirect(int fd, int target);
  ~FdRedirect();
  FdRedirect(const FdRedirect&) = delete;
  FdRedirect& operator=(const FdRedirect&) = delete;

private:
  int fd_;
  int saved_;
};

// Standard input reads from /dev/null for one scope, so that it is not a terminal.
class StdinFromDevNull {
public:
  StdinFromDevNull();
  ~StdinFromDevNull();
  StdinFromDevNull(const StdinFromDevNull&) = delete;
  StdinFromDevNull& operator=(const StdinFromDevNull&) = delete;

private:
  int null_fd_;
  FdRedirect redirect_;
};

// Everything written to file descriptor `fd` while `action` runs.
std::string captured_fd(int fd, const std::function<void()>& action);

}  // namespace zorv::test
