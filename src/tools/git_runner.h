#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace zorv::tools {

// What one git run printed, each stream decoded as UTF-8 (invalid sequences replaced) and cut
// to the tool output limit with a note, and whether it exited with status 0.
struct GitOutput {
  std::string output;
  std::string error;
  bool success = false;
};

// One configuration setting for a git run. It reaches git through GIT_CONFIG_KEY_<n> and
// GIT_CONFIG_VALUE_<n>, so a name or value holding "=" cannot be misread as with `-c`.
struct GitSetting {
  std::string key;
  std::string value;
};

// The longest a git command may run before its whole process group is killed.
inline constexpr std::chrono::seconds kGitTimeLimit{120};

// Runs `git` (from PATH) with `args` in `directory` (default: the current directory), standard
// input empty and GIT_TERMINAL_PROMPT=0 so that it never waits for a password; with `settings`
// added to its configuration, and never with a pager or a filesystem monitor, which a
// repository's configuration could name as any program. Fails with "Failed to execute git
// command: <reason>" when git cannot be started, and with a message that says so, followed by
// what git printed, when it runs past `time_limit`.
Result<GitOutput> run_git(const std::vector<std::string>& args, const std::optional<std::string>& directory,
                          std::chrono::milliseconds time_limit = kGitTimeLimit,
                          const std::vector<GitSetting>& settings = {});

}  // namespace zorv::tools
