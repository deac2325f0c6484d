#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task/task_file.h"
#include "task/template.h"

// The prompt a task file gives: its content with the arguments bound and filled in.
namespace zorv::task {

// Every argument declaration of `file`: the file's own, then those of the main task and of each
// sub-task, a declaration repeated word for word kept once.
std::vector<std::string> all_declarations(const TaskFile& file);

// The file's content with the arguments bound from `words` (asking `prompt` for what is missing)
// and its placeholders filled in.
struct RenderedTask {
  BoundArguments arguments;
  std::string text;
};
Result<RenderedTask> render_task_file(const TaskFile& file, std::span<const std::string> words,
                                      const ValuePrompt& prompt);

// `rendered`, preceded by the line that points the model at sub-task `subtask` when one is given.
std::string focused_prompt(std::string rendered, const std::optional<std::string>& subtask);

// The model the file names for the selected task: the selected sub-task's (the main task's when
// `subtask` is absent), else the file's. A selector naming no sub-task just falls back to the file's.
std::optional<std::string> task_model(const TaskFile& file, const std::optional<std::string>& subtask);

} // namespace zorv::task
