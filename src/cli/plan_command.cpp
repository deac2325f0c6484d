// `zorv plan`: previews a task file, lets the user pick the main task or a sub-task, fills in
// its arguments, shows the final prompt and runs it once confirmed, with follow-up questions
// allowed.

#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/run_flow.h"
#include "cli/run_report.h"
#include "task/task_file.h"
#include "task/task_prompt.h"
#include "task/template.h"
#include "terminal/printable.h"
#include "terminal/prompt.h"
#include "terminal/terminal.h"
#include "util/text.h"
#include "util/text_file.h"

namespace zorv::cli {

namespace {

// The main task's preview shows at most this many lines.
constexpr std::size_t kPreviewLines = 5;

// Prints `text` on standard output. The preview and the final prompt quote the task file (and
// its name), which may come from someone else: on a terminal its control characters must not act.
void show(std::string_view text) { fmt::print("{}", terminal::printable_on_stdout(text)); }

// Only the settings the front matter sets get a line. The path is escaped later, when show prints
// the whole preview.
void append_settings(std::string& out, const std::string& path, const task::FrontMatter& front_matter) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "=== Task Plan: {} ===\n\n", path);
  if (front_matter.model) fmt::format_to(to, "Model: {}\n", *front_matter.model);
  if (front_matter.temperature) fmt::format_to(to, "Temperature: {}\n", *front_matter.temperature);
  if (!front_matter.args.empty()) fmt::format_to(to, "Global args: {}\n", text::join(front_matter.args, ", "));
  out += "\n";
}

void append_main_task(std::string& out, const task::TaskSection& main_task) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "--- Main Task: {} ---\n", main_task.title);
  // Lists the placeholders found in the main task's text, so the user sees which values will be
  // asked for.
  const auto variables = task::extract_placeholders(main_task.text);
  if (!variables.empty()) fmt::format_to(to, "  Variables: {}\n", text::join(variables, ", "));
  out += "  Preview:\n";
  const auto lines = text::split_lines(main_task.text);
  for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i)
    fmt::format_to(to, "    {}\n", lines[i]);
  if (lines.size() > kPreviewLines) out += "    ...\n";
  out += "\n";
}

// One line per sub-task, followed by its placeholders and its own front-matter args when it has
// any.
void append_sub_tasks(std::string& out, const std::vector<task::TaskSection>& sub_tasks) {
  auto to = std::back_inserter(out);
  out += "--- Sub-tasks ---\n";
  for (const auto& sub_task : sub_tasks) {
    fmt::format_to(to, "  [{}]", sub_task.title);
    const auto variables = task::extract_placeholders(sub_task.text);
    if (!variables.empty()) fmt::format_to(to, " (vars: {})", text::join(variables, ", "));
    if (!sub_task.front_matter.args.empty())
      fmt::format_to(to, " (args: {})", text::join(sub_task.front_matter.args, ", "));
    out += "\n";
  }
  out += "\n";
}

// The preview is built into one string and printed by a single call to show, so every part of it
// is escaped.
void print_preview(const std::string& path, const task::TaskFile& file) {
  std::string preview;
  append_settings(preview, path, file.front_matter);
  if (file.main_task) append_main_task(preview, *file.main_task);
  if (!file.sub_tasks.empty()) append_sub_tasks(preview, file.sub_tasks);
  show(preview);
}

// What the user picked from the list.
struct Choice {
  bool cancelled = false;
  std::optional<std::string> subtask; // absent for the main task
};

// The menu lists the main task when the file has one, then each sub-task as "#title", and always
// ends with "(cancel)". The initial selection is the first item.
Result<Choice> choose_task(const task::TaskFile& file) {
  std::vector<std::string> items;
  if (file.main_task) items.emplace_back("(main task)");
  for (const auto& sub_task : file.sub_tasks)
    items.push_back("#" + sub_task.title);
  items.emplace_back("(cancel)");
  run_report().question_asked("Select a task to execute");
  auto chosen = terminal::select_item("Select a task to execute", items, 0);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // The report records "(cancel)" when select_item returned no item.
  run_report().question_answered(*chosen ? std::string_view(items[**chosen]) : std::string_view("(cancel)"));
  // With a main task and two sub-tasks, the items are 0 main, 1 #a, 2 #b, 3 cancel. Index 3
  // cancels, because 3 + 1 equals the item count of 4.
  if (!*chosen || **chosen + 1 == items.size()) return Choice{.cancelled = true, .subtask = std::nullopt};
  // An empty subtask in the Choice means the main task.
  if (file.main_task && **chosen == 0) return Choice{};
  // In the example, index 2 gives sub_tasks[2 - 1], which is b. Without a main task, index 0 gives
  // sub_tasks[0].
  return Choice{.subtask = file.sub_tasks[**chosen - (file.main_task ? 1 : 0)].title};
}

// A rough token count: four tokens for every three words.
std::size_t estimate_tokens(std::string_view prompt) { return text::split_whitespace(prompt).size() * 4 / 3; }

// Cancelling counts as success: the user sees "Cancelled." and the status carries no error.
Status cancelled() {
  fmt::print("Cancelled.\n");
  return {};
}

} // namespace

Status plan_task(const std::string& task_file, const std::optional<std::string>& subtask,
                 const std::vector<std::string>& args, const RunOptions& options) {
  // Checks that the file exists first, so a missing file gives this short message rather than a
  // parse error.
  if (!text_file::exists(task_file)) return fail(fmt::format("Task file '{}' not found.", task_file));
  auto file = task::parse_task_file(task_file);
  if (!file) return std::unexpected(std::move(file.error()));
  return plan_task_file(task_file, *file, subtask, args, options);
}

Status plan_task_file(const std::string& task_file, const task::TaskFile& file,
                      const std::optional<std::string>& subtask, const std::vector<std::string>& args,
                      const RunOptions& options) {
  print_preview(task_file, file);
  // Without an interactive terminal, the preview and a hint on how to run the file are printed,
  // and nothing is executed.
  if (!terminal::is_interactive()) {
    show(fmt::format("Non-interactive mode: use `zorv {} [#subtask] [args...]` to execute.\n", task_file));
    return {};
  }

  // A sub-task given on the command line skips the menu.
  Choice choice{.subtask = subtask};
  if (!subtask) {
    auto chosen = choose_task(file);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (chosen->cancelled) return cancelled();
    choice = std::move(*chosen);
  }

  // Values missing from args are asked for through ask_task_value.
  auto rendered = task::render_task_file(file, args, ask_task_value);
  // Cancelled value entry is recognised by its message and ends quietly, like cancelling from the
  // menu.
  if (!rendered && rendered.error().message == task::kValueEntryCancelled) return cancelled();
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // The focus line follows the chosen sub-task, and the model is the one the task file names for
  // it, if any.
  RunPrompt prompt{task::focused_prompt(std::move(rendered->text), choice.subtask),
                   task::task_model(file, choice.subtask)};
  show(fmt::format("\n=== Final Prompt ===\n{}\n", prompt.base_prompt));
  fmt::print("\nEstimated tokens: ~{}\n", estimate_tokens(prompt.base_prompt));

  run_report().question_asked("Execute this task?");
  auto confirmed = terminal::confirm("Execute this task?", true);
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  // confirm gives no value when the question itself was cancelled. That is reported as
  // "cancelled", while an answer is reported as "yes" or "no".
  run_report().question_answered(!*confirmed ? "cancelled" : **confirmed ? "yes" : "no");
  // Both "no" and a cancelled question end the command without running.
  if (!confirmed->value_or(false)) return cancelled();

  // The run sends exactly the prompt shown above: its values are not bound a second time.
  RunOptions plan_options = options;
  // Plan mode lets the model's follow-up questions reach the user, as continue_after_follow_up
  // shows.
  plan_options.plan_mode = true;
  log_task_file_run(task_file);
  // run_prompt calls the source once, after the configuration and key are settled. This lambda
  // hands over the prompt already shown and moves it, so it must not be called twice.
  return run_prompt([&] { return std::move(prompt); }, plan_options);
}

} // namespace zorv::cli
