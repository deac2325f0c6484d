#pragma once

#include "cli/command_line.h"
#include "util/error.h"

namespace zorv::cli {

// Runs the command `cli` names, or the shorthand `zorv <task> [args...]`.
Status dispatch(const Cli& cli);

}  // namespace zorv::cli
