// `zorv create`: asks for a task, its settings and sub-tasks, and writes them as a new task file.

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "cli/commands.h"
#include "task/task_writer.h"
#include "terminal/printable.h"
#include "terminal/prompt.h"
#include "terminal/terminal.h"
#include "util/new_file.h"

namespace zorv::cli {

namespace {

// Whether anything is at `path`, a dangling symbolic link included; an error other than "not
// found" counts as something being there.
bool something_at(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec) return status.type() != std::filesystem::file_type::not_found;
  return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
}

// Escape at any question leaves `zorv create` without writing anything: each step returns
// nothing then.
template <class T>
using Answer = Result<std::optional<T>>;

Answer<std::vector<task::NewSubTask>> ask_sub_tasks() {
  std::vector<task::NewSubTask> sub_tasks;
  auto more = terminal::confirm("Add a sub-task?", false);
  while (more && *more && **more) {
    auto name = terminal::input_required_text("Sub-task name (H2 heading)");
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) return std::nullopt;
    auto description = terminal::input_required_text("Sub-task description / prompt");
    if (!description) return std::unexpected(std::move(description.error()));
    if (!*description) return std::nullopt;
    sub_tasks.push_back({std::move(**name), std::move(**description)});
    more = terminal::confirm("Add another sub-task?", false);
  }
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::nullopt;
  return sub_tasks;
}

Answer<task::NewTaskFile> ask_task() {
  task::NewTaskFile task;
  std::string variables;
  struct Question {
    std::string_view label;
    bool required;
    std::string* answer;
  };
  const Question questions[] = {
      {"Task name (H1 heading)", true, &task.name},
      {"Task description / prompt", true, &task.description},
      {"Model (leave empty for default)", false, &task.model},
      {"Variables (comma-separated, e.g. filename,language)", false, &variables},
  };
  for (const Question& question : questions) {
    auto answer =
        question.required ? terminal::input_required_text(question.label) : terminal::input_text(question.label);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::nullopt;
    *question.answer = std::move(**answer);
  }
  task.variables = task::split_variables(variables);
  auto sub_tasks = ask_sub_tasks();
  if (!sub_tasks) return std::unexpected(std::move(sub_tasks.error()));
  if (!*sub_tasks) return std::nullopt;
  task.sub_tasks = std::move(**sub_tasks);
  return task;
}

} // namespace

Status run_create_command(const std::string& filename) {
  if (something_at(filename)) {
    return fail(fmt::format("File '{}' already exists. Choose a different name.", filename));
  }
  if (!terminal::is_interactive()) {
    return fail("Cannot run `zorv create` in non-interactive mode (CI/CD). Create the task file manually.");
  }
  auto task = ask_task();
  if (!task) return std::unexpected(std::move(task.error()));
  if (!*task) {
    fmt::print("Cancelled.\n");
    return {};
  }
  const std::string content = task::task_file_text(**task);
  // Created only if still absent, so a file that appeared while the questions were answered survives.
  if (auto written = new_file::create_exclusive(filename, content); !written) {
    return std::unexpected(
        wrap_error(std::move(written.error()), fmt::format("Failed to write task file: {}", filename)));
  }
  // What was typed (pasted text included) is shown back; on a terminal it must not act.
  fmt::print("{}", terminal::printable_on_stdout(
                       fmt::format("Created task file: {}\n\nGenerated content:\n{}\n", filename, content)));
  return {};
}

} // namespace zorv::cli
