// The pre-pass over the command line: it walks the words once, left to right, recognises a
// subcommand only as the first word of its level, makes the extra arguments literal from their
// first word on and reads every known option and its value itself. What it cannot judge (help,
// version, unknown options) it leaves to CLI11.

#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command_grammar.h"
#include "cli/command_line.h"

namespace zorv::cli {

struct PrePass {
  grammar::Level level = grammar::Level::Top;
  std::vector<std::string> path;         // subcommand names, outermost first
  std::vector<std::string> positionals;
  std::vector<std::string> passthrough;  // words CLI11 judges: help, version, unknown options
  std::vector<std::string> extra_args;
  std::optional<std::string> subtask;
  std::optional<std::string> copy_from;
  bool help_command = false;
  std::vector<std::string> unknown_options;
  bool asks_help_or_version = false;
  Cli cli;
};

std::expected<PrePass, ParseExit> pre_pass(std::span<const std::string> words);

}  // namespace zorv::cli
