/*
 * Turns the paths to protect inside writable trees into bind mounts, and has the forked child make
 * them in a new user and mount namespace or join such a pair kept from an earlier command.
 * `plan_for` runs before the fork and does all the allocating: it builds the path strings, sorts
 * the binds and formats the id maps. `join` and `apply` run in the child and make only system
 * calls. `apply` needs a fixed order: unshare, setgroups, uid_map, gid_map, then the binds,
 * outermost first.
 */
#include "util/sandbox_mounts.h"

#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zorv::sandbox::mounts {

namespace fs = std::filesystem;

namespace {

bool is_beneath(const fs::path& path, const fs::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end() && path_it != path.end();
}

// Makes one write call and counts a short write as EIO. errno is saved before `close`, so a
// failing close cannot replace the write's error.
int write_file(const char* path, const char* text, std::size_t size) noexcept {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text, size);
  const int error = errno;
  ::close(fd);
  return written == static_cast<ssize_t>(size) ? 0 : (written < 0 ? error : EIO);
}

// `OPEN_TREE_CLONE` gives a detached copy of the mount at the path. It is made read-only if asked,
// then moved back over the same path. The descriptor is closed whether or not a step fails.
int bind(const Bind& bind) noexcept {
  const long tree = ::syscall(SYS_open_tree, AT_FDCWD, bind.path.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
  if (tree < 0) return errno;
  const int fd = static_cast<int>(tree);
  int error = 0;
  if (bind.read_only) {
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (::syscall(SYS_mount_setattr, fd, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) error = errno;
  }
  if (error == 0 && ::syscall(SYS_move_mount, fd, "", AT_FDCWD, bind.path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
    error = errno;
  ::close(fd);
  return error;
}

}  // namespace

// For tree /w and protected /w/.git/config, /w/.git is added as a writable pin and /w/.git/config
// as read-only. A second path, /w/.git/hooks, reuses the /w/.git entry. When one path is both
// pinned and protected, the flags are ORed, so it stays read-only.
Plan plan_for(const std::vector<fs::path>& trees, const std::vector<fs::path>& protected_paths) {
  Plan plan;
  auto add = [&](const fs::path& path, bool read_only) {
    auto same = std::ranges::find(plan.binds, path.string(), &Bind::path);
    if (same == plan.binds.end()) {
      plan.binds.push_back({path.string(), read_only});
    } else {
      same->read_only = same->read_only || read_only;
    }
  };
  for (const auto& tree : trees) {
    for (const auto& path : protected_paths) {
      std::error_code error;
      // The error_code overload makes a path that cannot be examined count as missing instead of
      // throwing.
      if (!is_beneath(path, tree) || !fs::exists(fs::symlink_status(path, error))) continue;
      fs::path between = tree;
      // `part` starts at the first component past the tree. The loop stops before the last
      // component, which is the protected path itself.
      auto part = std::mismatch(tree.begin(), tree.end(), path.begin(), path.end()).second;
      for (; std::next(part) != path.end(); ++part) {
        between /= *part;
        add(between, false);
      }
      add(path, true);
    }
  }
  // Outer mounts first, so that the inner ones are made on top of them.
  std::ranges::stable_sort(plan.binds, {}, [](const Bind& bind) { return std::ranges::count(bind.path, '/'); });
  if (!plan.binds.empty()) {
    // Maps only the caller's own ids, one each. `apply` skips empty plans, so empty plans need no
    // maps.
    plan.uid_map = fmt::format("{0} {0} 1", ::getuid());
    plan.gid_map = fmt::format("{0} {0} 1", ::getgid());
  }
  return plan;
}

// The user namespace is joined first, because entering the mount namespace needs the privileges
// that namespace grants.
int join(int user_fd, int mount_fd, const char** failed_step) noexcept {
  *failed_step = "joining the namespace of the read-only paths (setns)";
  if (::setns(user_fd, CLONE_NEWUSER) != 0 || ::setns(mount_fd, CLONE_NEWNS) != 0) return errno;
  return 0;
}

int apply(const Plan& plan, const char** failed_step) noexcept {
  // Returns without touching `*failed_step` or any namespace.
  if (plan.empty()) return 0;
  *failed_step = "a user namespace for the read-only paths (unshare)";
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
  *failed_step = "setgroups";
  if (int error = write_file("/proc/self/setgroups", "deny", 4)) return error;
  *failed_step = "uid_map";
  if (int error = write_file("/proc/self/uid_map", plan.uid_map.data(), plan.uid_map.size())) return error;
  *failed_step = "gid_map";
  if (int error = write_file("/proc/self/gid_map", plan.gid_map.data(), plan.gid_map.size())) return error;
  // The new namespace belongs to a less privileged user namespace, so its mounts are already
  // slaves: nothing made here propagates back.
  *failed_step = "bind mount";
  for (const Bind& each : plan.binds) {
    if (int error = bind(each)) return error;
  }
  return 0;
}

}  // namespace zorv::sandbox::mounts
