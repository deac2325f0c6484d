#pragma once

#include <chrono>
#include <string_view>

#include "util/error.h"

namespace zorv::tools {

// How long one shell command may run before its whole process group is killed.
inline constexpr std::chrono::seconds kShellTimeLimit{300};

// Runs `command` with `sh -c` (standard input empty) and returns what it printed: standard
// output, then "[stderr] " and standard error, or "(no output)", cut by `truncate_output`. The
// exit status does not matter. Fails when `sh` cannot be started, or when `time_limit` passes
// (the message then ends with what the command printed until it was stopped).
Result<std::string> run_shell_command(std::string_view command, std::chrono::milliseconds time_limit);

}  // namespace zorv::tools
