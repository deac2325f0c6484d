/*
 * Builds the prompt for a task file by gathering argument declarations, binding them to the
 * command words and rendering the file's content. It also picks the model. render_task_file drives
 * the first steps; focused_prompt and task_model take the sub-task selector separately.
 */
#include "task/task_prompt.h"

#include <algorithm>

#include <fmt/format.h>

namespace zorv::task {

// File-level declarations come first, as given; section declarations follow, each kept once, main
// task before sub-tasks. Example: file [a], main [b], sub-task [b, a] gives [a, b, a].
std::vector<std::string> all_declarations(const TaskFile& file) {
  std::vector<std::string> declarations = file.front_matter.args;
  std::vector<std::string> section_declarations;
  const auto collect = [&](const TaskSection& section) {
    for (const auto& arg : section.front_matter.args) {
      if (std::ranges::find(section_declarations, arg) == section_declarations.end()) {
        section_declarations.push_back(arg);
      }
    }
  };
  if (file.main_task) collect(*file.main_task);
  for (const auto& sub_task : file.sub_tasks)
    collect(sub_task);
  declarations.insert(declarations.end(), section_declarations.begin(), section_declarations.end());
  return declarations;
}

Result<RenderedTask> render_task_file(const TaskFile& file, std::span<const std::string> words,
                                      const ValuePrompt& prompt) {
  const auto declarations = all_declarations(file);
  auto bound = bind_task_arguments(declarations, file.content, words, prompt);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto text = render_template(file.content, bound->values);
  if (!text) return std::unexpected(std::move(text.error()));
  return RenderedTask{std::move(*bound), std::move(*text)};
}

std::string focused_prompt(std::string rendered, const std::optional<std::string>& subtask) {
  if (!subtask) return rendered;
  return fmt::format("[Focus on sub-task: {}]\n\n{}", strip_selector_hashes(*subtask), rendered);
}

// A selector naming no sub-task is not an error here; the file-level model is used, as when the
// section sets none.
std::optional<std::string> task_model(const TaskFile& file, const std::optional<std::string>& subtask) {
  const TaskSection* selected = nullptr;
  if (subtask) {
    auto found = find_sub_task(file, *subtask);
    if (found) selected = *found;
  } else if (file.main_task) {
    selected = &*file.main_task;
  }
  if (selected && selected->front_matter.model) return selected->front_matter.model;
  return file.front_matter.model;
}

} // namespace zorv::task
