/*
 * Looks up levels of the command tree by scanning kLevels in order, and prints parse errors as the
 * CLI11 parser does.
 */
#include "cli/command_grammar.h"

#include <cstdio>

#include <fmt/format.h>

#include "terminal/printable.h"

namespace zorv::cli::grammar {

const LevelInfo& info(Level level) {
  for (const auto& entry : kLevels) {
    if (entry.level == level) return entry;
  }
  return kLevels[0];
}

std::optional<Level> child_named(Level parent, std::string_view name) {
  for (const auto& entry : kLevels) {
    // Top is skipped because it is its own parent with an empty name, so child_named(Top, "")
    // would otherwise return Top.
    if (entry.level != Level::Top && entry.parent == parent && entry.name == name) return entry.level;
  }
  return std::nullopt;
}

bool has_children(Level level) { return level == Level::Top || level == Level::Profile || level == Level::Mcp; }

ParseExit report_parse_error(std::string_view message) {
  std::fflush(stdout);
  fmt::print(stderr, "{}\nRun with --help for more information.\n", terminal::printable_on_stderr(message));
  return ParseExit{2};
}

}  // namespace zorv::cli::grammar
