#include "tools/file_io.h"

#include <fcntl.h>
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

Status write_file(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  Status written = write_all(fd, content);
  // A full disk may only show when the data are handed over at close.
  if (::close(fd) != 0 && written) return fail(os_error_text(errno));
  return written;
}

}  // namespace zorv::tools::file_io
