#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "util/error.h"

namespace zorv::task {
struct TaskFile;
}  // namespace zorv::task

// The commands the dispatcher hands off to. Each is defined in the file of its command.
namespace zorv::cli {

// Runs a task sentence or task file: the flow behind `zorv run` and the shorthand.
Status run_task(const std::string& task, const std::optional<std::string>& subtask,
                const std::vector<std::string>& args, const RunOptions& options);

// Runs task file `path`, already read into `file`.
Status run_task_file(const std::string& path, const task::TaskFile& file, const std::optional<std::string>& subtask,
                     const std::vector<std::string>& args, const RunOptions& options);

// Previews a task file, lets the user pick and confirm, then runs it.
Status plan_task(const std::string& task_file, const std::optional<std::string>& subtask,
                 const std::vector<std::string>& args, const RunOptions& options);

// `plan_task` for task file `path`, already read into `file`.
Status plan_task_file(const std::string& path, const task::TaskFile& file, const std::optional<std::string>& subtask,
                      const std::vector<std::string>& args, const RunOptions& options);

// `zorv profile ...`; `profile_option` is the global --profile value.
Status run_profile_command(const ProfileCommand& command, const std::optional<std::string>& profile_option);

// `zorv mcp ...`; `profile_option` is the global --profile value.
Status run_mcp_command(const McpCommand& command, const std::optional<std::string>& profile_option);

// `zorv create <filename>`: writes a new task file.
Status run_create_command(const std::string& filename);

}  // namespace zorv::cli
