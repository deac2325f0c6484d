/*
 * Checks paths with stat and reads whole files into memory, optionally requiring the content to be
 * valid UTF-8.
 */
#include "util/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/utf8.h"

namespace zorv::text_file {

bool exists(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  // Any other failure, such as EACCES, counts as existing so the later read reports that error.
  return errno != ENOENT && errno != ENOTDIR;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> read_utf8(const std::filesystem::path& path) {
  auto content = read_bytes(path);
  // Validation runs only on a successful read; a read error passes through unchanged.
  if (content && !utf8::is_valid(*content)) return fail("stream did not contain valid UTF-8");
  return content;
}

Result<std::string> read_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int saved = errno;
      ::close(fd);
      return fail(os_error_text(saved));
    }
    // A zero-byte read is end of file; the file is read in 64 KiB chunks.
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace zorv::text_file
