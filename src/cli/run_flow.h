#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/final_reply.h"
#include "config/effective_config.h"
#include "providers/provider.h"
#include "tools/tool.h"
#include "util/error.h"

namespace zorv::task {
struct TaskFile;
}  // namespace zorv::task

namespace zorv::cli {

// The client and model every request of one run goes to.
struct RunTarget {
  std::string provider_name;
  std::string model;
  providers::Provider* provider;
};

// What a run sends first, and the model a task file names for it (used unless --model is given).
struct RunPrompt {
  std::string base_prompt;
  std::optional<std::string> model;
};

// Builds the prompt of a run; called once the configuration and the API key are settled.
using PromptSource = std::function<Result<RunPrompt>()>;

// Ends the run's sandbox (removes its temporary folder) when it goes out of scope.
class RunSandbox {
 public:
  RunSandbox() = default;
  RunSandbox(RunSandbox&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  RunSandbox& operator=(RunSandbox&&) = delete;
  ~RunSandbox();

 private:
  bool active_ = true;
};

// Sets up how the run's commands are confined: the mode of --sandbox, else the profile's
// (`sandbox`, `sandbox_network`). Fails on an unknown mode; warns once, on standard error, when
// the kernel cannot confine commands (each is then refused).
Result<RunSandbox> start_run_sandbox(const config::EffectiveConfig& config, const RunOptions& options);

// The common end of every run: loads the configuration, finds the API key and the provider,
// takes the prompt from `source` and sends it until the final reply is handled.
Status run_prompt(const PromptSource& source, const RunOptions& options);

// The prompt and model of task file `path`: its content with the arguments bound from `args`
// (asking on the terminal when one is attached) and filled in, after the focus line of `subtask`.
Result<RunPrompt> task_file_prompt(const std::string& path, const std::optional<std::string>& subtask,
                                   const std::vector<std::string>& args);

// `task_file_prompt` for task file `path`, already read into `file`.
Result<RunPrompt> task_file_prompt(const std::string& path, const task::TaskFile& file,
                                   const std::optional<std::string>& subtask, const std::vector<std::string>& args);

// Asks the user on the terminal for the value of task argument `name`.
Result<std::string> ask_task_value(std::string_view name);

// Logs that task file `path` is being run.
void log_task_file_run(const std::string& path);

// Extends `base_prompt` after the model asked for more input: in a plan run with the user's
// answer to `request`, otherwise with the note that nobody can be asked.
Result<std::string> continue_after_follow_up(std::string base_prompt, const FollowUpRequest& request,
                                             const RunOptions& options);

// The agent path of a run: each cycle hands `base_prompt` to the agent loop with `tools`, and the
// loop's final text goes to the final-reply handling until the task is done. Approval answers
// ("Always", ask_once) hold across the cycles.
Status run_agent_cycles(std::string base_prompt, const RunTarget& target, const RunOptions& options,
                        tools::ToolList tools, bool auto_approve);

}  // namespace zorv::cli
