#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace zorv {

namespace {

// flock locks belong to an open file description: a second open of the same file in this
// process would wait for the first forever. One process-wide recursive mutex makes nested
// locks on a thread free and makes other threads wait their turn.
std::recursive_mutex& process_lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

// The lock files this thread holds; taking one of them again is a no-op.
thread_local std::vector<std::filesystem::path> t_held;

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) : path_(path) {
  process_lock().lock();
  if (std::ranges::find(t_held, path_) != t_held.end()) return;
  t_held.push_back(path_);
  outermost_ = true;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (outermost_) {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
    std::erase(t_held, path_);
  }
  process_lock().unlock();
}

}  // namespace zorv
