#pragma once

#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/landlock.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace zorv::test {

// Why the confining tests cannot run here: the kernel offers no Landlock. Nothing when it does.
inline std::optional<std::string> landlock_missing() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi >= 1) return std::nullopt;
  return std::string("this kernel offers no Landlock (") + std::strerror(errno) +
         "): only the refusal of every command is tested here";
}

// Why read-only paths inside a writable tree cannot be kept here: no user and mount namespace
// can be made (blocked by a container's or a distribution's policy). Nothing when one can.
inline std::optional<std::string> user_namespaces_missing() {
  const pid_t child = ::fork();
  if (child == 0) _exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::string("cannot fork to probe user namespaces");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return std::string("this system lets no process make a user namespace: commands in a repository are refused");
}

}  // namespace zorv::test
