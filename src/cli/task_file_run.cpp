// Task files on the run path: the file's rendered content is the prompt, and its front matter
// may name the model.

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/run_flow.h"
#include "cli/run_report.h"
#include "task/task_file.h"
#include "task/task_prompt.h"
#include "task/template.h"
#include "terminal/terminal.h"
#include "util/log.h"

namespace zorv::cli {

// Parses the file at `path` and hands it to the overload below; a parse error is passed on
// unchanged.
Result<RunPrompt> task_file_prompt(const std::string& path, const std::optional<std::string>& subtask,
                                   const std::vector<std::string>& args) {
  auto file = task::parse_task_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return task_file_prompt(path, *file, subtask, args);
}

Result<RunPrompt> task_file_prompt(const std::string& path, const task::TaskFile& file,
                                   const std::optional<std::string>& subtask, const std::vector<std::string>& args) {
  // Missing values are asked for only on an interactive terminal; otherwise an empty prompt
  // function goes to render_task_file.
  const task::ValuePrompt ask =
      terminal::is_interactive() ? task::ValuePrompt(ask_task_value) : task::ValuePrompt();
  auto rendered = task::render_task_file(file, args, ask);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // focused_prompt builds the prompt from the rendered text and `subtask`, and task_model picks
  // the model from the same file and subtask.
  RunPrompt prompt{task::focused_prompt(std::move(rendered->text), subtask), task::task_model(file, subtask)};
  log_task_file_run(path);
  return prompt;
}

Result<std::string> ask_task_value(std::string_view name) {
  // The question is reported before the terminal prompt and the answer only when one is read, so a
  // failed prompt leaves a question event with no answer.
  run_report().question_asked(name);
  auto value = task::prompt_for_value_on_terminal(name);
  if (value) run_report().question_answered(*value);
  return value;
}

void log_task_file_run(const std::string& path) { log::get("zorv")->info("Task: {} (file: {})", path, path); }

} // namespace zorv::cli
