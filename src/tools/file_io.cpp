#include "tools/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::tools::file_io {

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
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
