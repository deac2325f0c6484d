#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace zorv::cli {

// What standard input holds for a text task: nothing when it is a terminal, otherwise the whole
// text read from it (an empty text when it held only white space).
Result<std::optional<std::string>> read_piped_input();

// The error for an empty pipe outside CI, with hints about the usual causes.
Error empty_pipe_error();

}  // namespace zorv::cli
