#pragma once

// Read-only bind mounts in a private user and mount namespace: how a confined command is kept
// from rewriting a few paths inside the trees it may write (Landlock grants whole trees). Only
// the sandbox uses it.

#include <filesystem>
#include <string>
#include <vector>

namespace zorv::sandbox::mounts {

// One path mounted over itself: read-only, or writable only to pin it in place (a mount point
// cannot be renamed or removed, so the protected paths beneath it cannot be swapped out).
struct Bind {
  std::string path;
  bool read_only = true;
};

// What the child does before Landlock, prepared before the fork.
struct Plan {
  std::vector<Bind> binds;  // outermost first
  std::string uid_map;      // "<uid> <uid> 1": the user keeps their own id
  std::string gid_map;

  bool empty() const { return binds.empty(); }
};

// The binds that keep each of `protected_paths` read-only and in place inside the writable
// `trees`: the directories between a tree and a protected path are pinned, the path itself is
// made read-only. A protected path outside every tree needs nothing and is left out. Missing
// protected paths are left out too: the caller creates those that must exist first.
Plan plan_for(const std::vector<std::filesystem::path>& trees, const std::vector<std::filesystem::path>& protected_paths);

// Joins the user namespace `user_fd` and the mount namespace `mount_fd` (kept from an earlier
// `apply`). Async-signal-safe: returns 0 or an errno value, with `*failed_step` set.
int join(int user_fd, int mount_fd, const char** failed_step) noexcept;

// Enters a new user and mount namespace and makes the binds. Async-signal-safe: returns 0 or an
// errno value, with `*failed_step` naming the step that failed.
int apply(const Plan& plan, const char** failed_step) noexcept;

}  // namespace zorv::sandbox::mounts
