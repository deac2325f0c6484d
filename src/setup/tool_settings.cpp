/*
 * Runs the Tools step of setup: a list for the default tool mode, then two yes/no questions, each
 * editing the configuration in memory only. An error from any prompt ends the step at once, and
 * fields set before it stay changed.
 */
#include <algorithm>
#include <array>

#include "setup/menu_sections.h"
#include "setup/screen.h"
#include "terminal/prompt.h"

namespace zorv::setup {

namespace {

Status choose_tool_mode(config::EffectiveConfig& config) {
  const std::array<std::string, 4> modes = {"ask", "ask_once", "allow", "deny"};
  const auto current = std::ranges::find(modes, config.tool_mode);
  // A stored mode not in the list falls back to the first entry, "ask", as the highlighted choice.
  const std::size_t initial = current == modes.end() ? 0 : static_cast<std::size_t>(current - modes.begin());
  auto chosen = terminal::select_item("Default tool mode", modes, initial);
  if (!chosen) return std::unexpected(chosen.error());
  // An empty choice means Escape, so the mode stays as it was.
  if (*chosen) config.tool_mode = modes[**chosen];
  return {};
}

}  // namespace

Status edit_tool_settings(config::EffectiveConfig& config) {
  print_heading("Tools");
  if (auto mode = choose_tool_mode(config); !mode) return mode;
  auto no_tools = terminal::confirm("Disable tool calling by default?", config.no_tools);
  if (!no_tools) return std::unexpected(no_tools.error());
  // Escape keeps the current value, as it does on the mode list.
  config.no_tools = no_tools->value_or(config.no_tools);
  auto auto_approve = terminal::confirm("Auto-approve tool calls by default?", config.auto_approve);
  if (!auto_approve) return std::unexpected(auto_approve.error());
  config.auto_approve = auto_approve->value_or(config.auto_approve);
  return {};
}

}  // namespace zorv::setup
