#pragma once

#include <filesystem>

namespace zorv {

// An exclusive advisory lock (flock) on the file `path`, held from construction until the
// object goes away, so that two processes never interleave a read-modify-write of the files it
// guards. Taking the same lock again on a thread that holds it adds nothing (no self-deadlock);
// other threads of the process wait as other processes do.
//
// The lock is best effort: when the lock file cannot be created (its directory is missing or
// read-only) nothing is locked, since the guarded write would fail on its own anyway.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool outermost_ = false;
};

}  // namespace zorv
