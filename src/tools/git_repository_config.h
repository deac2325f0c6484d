#pragma once

// A repository's own configuration (.git/config) may come with the checkout rather than from the
// user, yet it can name programs that git runs on its own: filter and merge drivers, the signing
// program. These settings take them back to the user's own values for one git run.

#include <optional>
#include <string>
#include <vector>

#include "tools/git_runner.h"

namespace zorv::tools {

// The settings that override those programs for a git run in `directory` (default: the current
// directory). Each program setting (and filter `required`) made in the repository's own
// configuration gets the value the user's system, global or command-line configuration gives
// it, else a value that runs nothing foreign. Content filters too, for every command: a checkout
// can bring its own .git/config, and a filter set up only there is not the user's. Empty when
// git cannot tell, or nothing is set.
std::vector<GitSetting> repository_program_overrides(const std::optional<std::string>& directory);

}  // namespace zorv::tools
