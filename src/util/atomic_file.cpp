#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "util/write_all.h"

namespace zorv::atomic_file {

namespace fs = std::filesystem;

namespace {

std::function<Status(Stage, const fs::path&)>& stage_hook() {
  static std::function<Status(Stage, const fs::path&)> hook;
  return hook;
}

Status run_hook(Stage stage, const fs::path& temp) {
  if (const auto& hook = stage_hook()) return hook(stage, temp);
  return {};
}

std::string random_suffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&bits);
  }
  return fmt::format("{:016x}", bits);
}

std::unexpected<Error> os_failure(std::string what, int errnum) {
  return fail(fmt::format("{}: {}", what, os_error_text(errnum)));
}

// Closes and removes a temporary file that will not be renamed into place.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  fs::path path_;
  bool committed_ = false;
};

// The file really written: a symbolic link is followed so that the link itself survives.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    if (auto target = fs::canonical(path, ec); !ec) return target;
  }
  return path;
}

fs::path directory_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Temporary files are named after the file they replace, so that killed saves can be found.
std::string temporary_prefix(const fs::path& target) { return fmt::format(".{}.tmp-", target.filename().string()); }

}  // namespace

void set_stage_hook_for_testing(std::function<Status(Stage, const fs::path&)> hook) {
  stage_hook() = std::move(hook);
}

void remove_stale_temporaries(const fs::path& path) {
  const fs::path target = resolve_target(path);
  const std::string prefix = temporary_prefix(target);
  std::error_code error;
  for (fs::directory_iterator it(directory_of(target), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && it->symlink_status(error).type() == fs::file_type::regular) {
      fs::remove(it->path(), error);
    }
  }
}

Status replace_file(const fs::path& path, std::string_view content, FileMode mode) {
  const fs::path target = resolve_target(path);
  const fs::path dir = directory_of(target);

  struct stat existing{};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // A named pipe, a device or a directory in the file's place is someone's, not a file to replace.
  if (exists && !S_ISREG(existing.st_mode)) {
    return fail(fmt::format("cannot replace {}: not a regular file", target.string()));
  }

  // The permission bits the new file must end with, when they are not simply 0666 less umask.
  std::optional<mode_t> final_mode;
  if (mode == FileMode::OwnerOnly) {
    final_mode = 0600;
  } else if (exists) {
    final_mode = existing.st_mode & 0777;
  }
  // Created 0600 whenever the final mode is fixed, so nobody else can open it in between.
  const mode_t create_mode = final_mode ? 0600 : 0666;

  int fd = -1;
  fs::path temp_path;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_path = dir / (temporary_prefix(target) + random_suffix());
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd < 0 && errno != EEXIST) {
      return os_failure(fmt::format("cannot create a temporary file in {}", dir.string()), errno);
    }
  }
  if (fd < 0) return os_failure(fmt::format("cannot create a temporary file in {}", dir.string()), EEXIST);
  TempFile temp(fd, temp_path);

  if (final_mode && ::fchmod(temp.fd(), *final_mode) != 0) {
    return os_failure("cannot set the permissions of the temporary file", errno);
  }
  if (auto hooked = run_hook(Stage::Created, temp.path()); !hooked) return hooked;
  if (auto written = write_all(temp.fd(), content); !written) {
    return fail(fmt::format("cannot write the temporary file: {}", written.error().message));
  }
  if (::fsync(temp.fd()) != 0) return os_failure("cannot flush the temporary file to disk", errno);
  if (auto hooked = run_hook(Stage::Written, temp.path()); !hooked) return hooked;
  if (temp.close() != 0) return os_failure("cannot close the temporary file", errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return os_failure(fmt::format("cannot replace {}", target.string()), errno);
  }
  temp.commit();

  // Makes the rename itself durable. The new content is already in place, so a failure here
  // is not reported as a failed write.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace zorv::atomic_file
