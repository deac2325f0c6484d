#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace zorv::cli {

// Applies the global options found among the shorthand's extra arguments and removes them.
Cli rescan_extra_args(Cli cli);

struct SubtaskSelection {
  std::optional<std::string> subtask;
  std::vector<std::string> args;
};

// Takes the sub-task name from `explicit_name`, else from the first "#name" extra argument
// (which is removed).
SubtaskSelection split_subtask_selector(std::optional<std::string> explicit_name,
                                        std::vector<std::string> args);

}  // namespace zorv::cli
