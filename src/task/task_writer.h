#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of a new task file, as `zorv create` writes it.
namespace zorv::task {

struct NewSubTask {
  std::string name;
  std::string description;
};

// The answers a new task file is made of.
struct NewTaskFile {
  std::string name;                   // the main task's heading
  std::string description;            // the main task's text
  std::string model;                  // empty for none
  std::vector<std::string> variables; // argument declarations, written as given
  std::vector<NewSubTask> sub_tasks;
};

// The pieces of a comma-separated `answer`, trimmed, empty ones dropped.
std::vector<std::string> split_variables(std::string_view answer);

// The file text: a front matter with the model and the arguments, the main task and the sub-tasks.
std::string task_file_text(const NewTaskFile& task);

} // namespace zorv::task
