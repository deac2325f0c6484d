/*
 * Points a descriptor somewhere else for one scope by keeping a dup of it, moving it with dup2,
 * and restoring and closing that copy in the destructor. `captured_fd` uses this to send the
 * descriptor into a file in a temporary directory and reads the file after the redirect has ended.
 */
#include "support/fd_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "support/temp_home.h"

namespace zorv::test {

FdRedirect::FdRedirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
  std::fflush(nullptr);
  ::dup2(target, fd);
}

FdRedirect::~FdRedirect() {
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
}

StdinFromDevNull::StdinFromDevNull() : null_fd_(::open("/dev/null", O_RDONLY)), redirect_(STDIN_FILENO, null_fd_) {}

StdinFromDevNull::~StdinFromDevNull() { ::close(null_fd_); }

std::string captured_fd(int fd, const std::function<void()>& action) {
  TempDir dir;
  const auto path = dir.path() / "captured";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    FdRedirect redirect(fd, file);
    action();
  }
  ::close(file);
  return read_file(path);
}

}  // namespace zorv::test
