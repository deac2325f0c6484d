#pragma once

// Landlock, the kernel's unprivileged file-system (and, from its ABI 4, TCP) access control,
// through its raw system calls. Only the sandbox uses it.

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"

namespace zorv::sandbox::landlock {

// The Landlock ABI version the running kernel offers, or a failure naming why there is none
// (the system's reason, e.g. "Function not implemented (os error 38)" without Landlock, or
// "Operation not supported (os error 95)" when it is built in but disabled).
Result<int> abi_version();

// What the child may touch: every path is absolute.
struct Access {
  // Readable and executable, everywhere but `hidden` (directories may still be listed).
  std::vector<std::filesystem::path> hidden;
  // Files that may be written but not created or removed (devices).
  std::vector<std::filesystem::path> writable_files;
  // Directories under which everything may be written, created and removed.
  std::vector<std::filesystem::path> writable_trees;
  // True: no TCP connection or bind (kernels with Landlock ABI 4 or later).
  bool deny_tcp = false;
};

// A ruleset ready for `landlock_restrict_self`, and a description of each rule for the log.
struct Ruleset {
  int fd = -1;  // owned by the caller; close-on-exec
  int abi = 0;
  std::vector<std::string> rules;
};

// Builds the ruleset for `access` at `abi`. Fails with the system's reason when a rule cannot be
// added; a path that does not exist is left out.
Result<Ruleset> build_ruleset(const Access& access, int abi);

// Confines the calling thread (and what it executes) with `ruleset_fd`; needs no_new_privs set.
// Async-signal-safe: returns 0 or an errno value.
int restrict_self(int ruleset_fd) noexcept;

}  // namespace zorv::sandbox::landlock
