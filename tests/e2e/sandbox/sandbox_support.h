#pragma once

#include <sys/syscall.h>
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

}  // namespace zorv::test
