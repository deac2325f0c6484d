#include "util/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::new_file {

namespace {

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

} // namespace

Status create_exclusive(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  Status written = write_all(fd, content);
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (!written) ::unlink(path.c_str());
  return written;
}

} // namespace zorv::new_file
