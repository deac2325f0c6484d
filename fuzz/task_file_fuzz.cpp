// The task-file parser, then the rendering of the parsed file with command-line words, as a
// task-file run does it. The input's first NUL-separated field is the file, the others are the
// words; a word starting with '#' also selects a sub-task.

#include "fuzz_input.h"
#include "task/task_file.h"
#include "task/task_prompt.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view input = fuzz::as_text(data, size);
  // Task files are read as UTF-8 text; anything else is refused before parsing.
  if (!utf8::is_valid(input)) return 0;
  auto fields = fuzz::split_fields(input, '\0');
  const task::TaskFile file = task::parse_task_text(fields.front());
  fields.erase(fields.begin());

  std::optional<std::string> subtask;
  for (const auto& word : fields) {
    if (word.starts_with('#')) subtask = word;
  }
  if (subtask) {
    if (const auto found = task::find_sub_task(file, *subtask)) {
      fuzz::require(*found != nullptr, "a found sub-task exists");
    }
  }
  (void)task::task_model(file, subtask);
  for (const auto& section : file.sub_tasks) {
    fuzz::require(file.sub_task(section.title) == &section, "sub-task titles are unique");
    (void)task::extract_placeholders(section.text);
  }

  // Nobody to ask, as in CI; then someone who answers every question.
  (void)task::render_task_file(file, fields, {});
  const auto answer = [](std::string_view name) -> Result<std::string> { return std::string(name) + "-value"; };
  auto rendered = task::render_task_file(file, fields, answer);
  if (!rendered) {
    fuzz::require(!rendered.error().message.starts_with("Missing template variable"),
                  "every placeholder gets a value when the user answers");
    return 0;
  }
  (void)task::focused_prompt(std::move(rendered->text), subtask);
  return 0;
}
