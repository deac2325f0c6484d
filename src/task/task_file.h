#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

// Task files: Markdown with an optional YAML front matter, a level-1 heading for the main task
// and level-2 headings for sub-tasks.
namespace zorv::task {

// The settings a front matter can give; keys of another type are left out.
struct FrontMatter {
  std::optional<double> temperature;
  std::vector<std::string> args; // argument declarations, e.g. "filename" or "language?"
  std::optional<std::string> model;

  bool operator==(const FrontMatter&) const = default;
};

// One task of a file: the main task or a sub-task.
struct TaskSection {
  FrontMatter front_matter; // the section's own front matter
  std::string title;        // the heading text, trimmed
  std::string text;         // the text after the section's front matter, trimmed

  bool operator==(const TaskSection&) const = default;
};

// A parsed task file.
struct TaskFile {
  FrontMatter front_matter;
  std::optional<TaskSection> main_task;
  // The sub-tasks in the order of their first heading; titles are unique (a later section with
  // the same title replaces the earlier one's content).
  std::vector<TaskSection> sub_tasks;
  std::string content; // the whole body after the front matter, trimmed

  // The sub-task titled exactly `title`, or null.
  const TaskSection* sub_task(std::string_view title) const;
};

struct SplitText {
  FrontMatter front_matter;
  std::string rest;
};

// Splits a leading "---" ... "---" block off `text` and reads it as the front matter. Without a
// complete block the front matter is empty and `rest` is `text`; YAML that does not parse (or
// holds several documents) gives an empty front matter and still drops the block.
SplitText split_front_matter(std::string_view text);

// Parses the text of a task file (valid UTF-8).
TaskFile parse_task_text(std::string_view text);

// Reads and parses the task file at `path`; fails only when it cannot be read as UTF-8 text.
Result<TaskFile> parse_task_file(const std::filesystem::path& path);

// The sub-task `selector` names, leading '#' characters removed and compared case-sensitively;
// fails listing the titles the file has.
Result<const TaskSection*> find_sub_task(const TaskFile& file, std::string_view selector);

// `selector` without its leading '#' characters.
std::string_view strip_selector_hashes(std::string_view selector);

} // namespace zorv::task
