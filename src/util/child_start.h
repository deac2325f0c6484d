#pragma once

// What starting a child needs besides the spawn itself: owned descriptors and pipes, the
// child's environment and the program's path.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "util/error.h"

namespace zorv::process {

// An open file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Which end of a pipe is ours: the one that does not block.
enum class OurEnd { Read, Write };

// A close-on-exec pipe whose end `ours` does not block; the child's end is an ordinary
// blocking pipe.
Result<Pipe> make_pipe(OurEnd ours = OurEnd::Read);

// zorv's environment without the variables withheld from children, with `extra` added or
// replacing variables of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra);

// `texts` as the null-terminated array of pointers exec takes; valid while `texts` lives.
std::vector<char*> pointers_to(std::vector<std::string>& texts);

// The file `program` names, looked up on PATH as execvp does; ENOENT when there is none.
Result<std::string> find_program(const std::string& program);

// The first executable regular file named `program` in the directories of `search_path`
// (separated by ':'; an empty entry is the current directory): ENOENT when there is none,
// EACCES when only files that may not be executed were found.
Result<std::string> find_on_search_path(const std::string& program, std::string_view search_path);

}  // namespace zorv::process
