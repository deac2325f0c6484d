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

// For a `shell` call whose `arguments` hold a command: the program name when the shell would not
// find it (not a built-in command or reserved word, no such path, nothing executable of that name
// on PATH). Nothing for other tools or when the program exists. Starts no process.
std::optional<std::string> missing_shell_program(std::string_view tool_name, const nlohmann::json& arguments);

}  // namespace zorv::agent
