#pragma once

#include <string>

#include "cli/command_line.h"

namespace zorv::cli {

// A one-line description of the parsed command line for the debug log, e.g.
// `verbose=2 model="gpt-4o" ... task="x" args=["a"] command=none`.
std::string describe_command_line(const Cli& cli);

}  // namespace zorv::cli
