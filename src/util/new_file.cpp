/*
 * Creates a new file exclusively, writes it fully and removes it when writing or closing fails.
 */
#include "util/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/write_all.h"

namespace zorv::new_file {

Status create_exclusive(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  Status written = write_all(fd, content);
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  // Removing is sound here because O_EXCL proves this call created the file.
  if (!written) ::unlink(path.c_str());
  return written;
}

} // namespace zorv::new_file
