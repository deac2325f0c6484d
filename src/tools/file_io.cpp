#include "tools/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/path_guard.h"
#include "tools/question_text.h"
#include "tools/tool.h"
#include "util/write_all.h"

namespace zorv::tools::file_io {

Result<WriteArguments> write_arguments(const nlohmann::json& arguments) {
  auto path = string_argument(arguments, "path");
  if (!path) return fail("Missing 'path' argument");
  auto content = string_argument(arguments, "content");
  if (!content) return fail("Missing 'content' argument");
  if (auto allowed = check_write_path(*path); !allowed) return std::unexpected(allowed.error());
  return WriteArguments{std::move(*path), std::move(*content)};
}

std::string write_question_text(const nlohmann::json& arguments, std::string_view size_key) {
  const auto path = string_argument(arguments, "path");
  if (!path) return std::string();
  const auto content = string_argument(arguments, size_key);
  if (!content) return shown_path(*path);
  return fmt::format("{}  ({})", shown_path(*path), byte_count(content->size()));
}

namespace {

std::unexpected<Error> not_regular() { return fail("not a regular file"); }

}  // namespace

Status check_regular_or_absent(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
  return {};
}

Result<int> open_regular_for_writing(const std::string& path, int flags) {
  if (auto regular = check_regular_or_absent(path); !regular) return std::unexpected(regular.error());
  // Something may take the file's place after the check: O_NONBLOCK keeps the open of a pipe from
  // waiting (ENXIO without a reader), and fstat judges what was really opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666);
  if (fd < 0) return (errno == ENXIO || errno == EISDIR) ? not_regular() : fail(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int fstat_error = errno;
    ::close(fd);
    return fail(os_error_text(fstat_error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular();
  }
  // Writes to a regular file never wait anyway; the flag is cleared so nothing relies on it.
  if (const int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

Status write_file(const std::string& path, std::string_view content) {
  auto opened = open_regular_for_writing(path, O_TRUNC);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  Status written = write_all(fd, content);
  // A full disk may only show when the data are handed over at close.
  if (::close(fd) != 0 && written) return fail(os_error_text(errno));
  return written;
}

}  // namespace zorv::tools::file_io
