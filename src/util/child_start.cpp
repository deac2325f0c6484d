/*
 * Prepares what a child process is started with: pipes whose parent end does not block, an
 * environment without withheld variables and with overrides applied, the pointer array exec
 * expects, and the program's resolved path. pointers_to only borrows the strings it is given, so
 * the vector child_environment returns must outlive the pointers made from it.
 */
#include "util/child_start.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "util/env_rules.h"

extern char** environ;

namespace zorv::process {

Result<Pipe> make_pipe(OurEnd ours) {
  int fds[2];
  // Setting O_CLOEXEC in the same call leaves no moment in which another thread's exec could
  // inherit either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  // Only our end is non-blocking: the child must see an ordinary blocking pipe.
  const int fd = ours == OurEnd::Read ? pipe.read_end.get() : pipe.write_end.get();
  const int flags = ::fcntl(fd, F_GETFL);
  // Returning here drops `pipe`, whose Fd members close both ends.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return pipe;
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' makes find return npos, so the whole entry is taken as its name.
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = env_rules::withheld_from_children(name);
    // With extra {("TERM","dumb")}, an inherited TERM=xterm is skipped here and TERM=dumb is
    // appended below.
    for (const auto& [extra_name, value] : extra) replaced = replaced || extra_name == name;
    if (!replaced) result.emplace_back(text);
  }
  for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // One extra slot holds the null terminator that exec requires.
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Result<std::string> find_program(const std::string& program) {
  // As with execvp, a name containing a slash is used as given, without checking that it exists.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  return find_on_search_path(program, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

Result<std::string> find_on_search_path(const std::string& program, std::string_view search_path) {
  std::string_view dirs = search_path;
  // Stays ENOENT unless a regular file was found that access refused; a later executable match
  // still wins.
  int error = ENOENT;
  for (;;) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory: "/usr/bin::/bin" tries "/usr/bin/ls", "./ls",
    // then "/bin/ls".
    const std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    // The last entry has no colon after it, so the loop ends once that entry has been tried.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(os_error_text(error));
}

}  // namespace zorv::process
