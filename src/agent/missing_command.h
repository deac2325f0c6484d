#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The check that a shell command's program exists before the user is asked to approve it.
namespace zorv::agent {

// The program a shell `command` runs: the first word after environment assignments and one
// prefix word (sudo, env, command, time, nohup) with its options. Nothing when that word holds
// characters other than letters, digits and "+-./_" (then the command is not checked).
std::optional<std::string> shell_program_name(std::string_view command);

// For a `shell` call whose `arguments` hold a command: the program name when `sh` reports that
// the program does not exist. Nothing for other tools, when the program exists, or when the
// check could not run.
std::optional<std::string> missing_shell_program(std::string_view tool_name, const nlohmann::json& arguments);

}  // namespace zorv::agent
