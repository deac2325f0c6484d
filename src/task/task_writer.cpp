/*
 * Builds the text of a new task file from collected answers. split_variables turns one
 * comma-separated answer into argument declarations, and task_file_text writes a front matter
 * holding the optional model and args list, then the main task as a level-one heading and each
 * sub-task as a level-two heading.
 */
#include "task/task_writer.h"

#include <fmt/format.h>

#include "util/text.h"

namespace zorv::task {

std::vector<std::string> split_variables(std::string_view answer) {
  std::vector<std::string> variables;
  std::size_t start = 0;
  // The loop also runs when start equals the size, so a trailing comma yields a last empty piece
  // that is dropped: "a, ,b," gives "a", "", "b", "" and the result {a, b}.
  while (start <= answer.size()) {
    const std::size_t comma = std::min(answer.find(',', start), answer.size());
    const std::string_view piece = text::trim(answer.substr(start, comma - start));
    if (!piece.empty()) variables.emplace_back(piece);
    start = comma + 1;
  }
  return variables;
}

std::string task_file_text(const NewTaskFile& task) {
  std::string text = "---\n";
  if (!task.model.empty()) text += fmt::format("model: {}\n", task.model);
  if (!task.variables.empty()) {
    text += "args:\n";
    for (const auto& variable : task.variables)
      text += fmt::format("  - {}\n", variable);
  }
  text += "---\n\n";
  text += fmt::format("# {}\n{}\n", task.name, task.description);
  for (const auto& sub_task : task.sub_tasks)
    text += fmt::format("\n## {}\n{}\n", sub_task.name, sub_task.description);
  return text;
}

} // namespace zorv::task
