/*
 * Builds the tool list of a run and puts each tool named in a `tool_permissions` table behind a
 * `PermissionOverride`. `build_tool_registry` first settles whether tools are enabled and
 * auto-approved from the flags and config, then takes the built-in tools and runs
 * `apply_permission_overrides` on them. For each tool, that looks up the tool's name and reads the
 * entry: a string goes through `parse_permission`, and a table becomes a policy or a plain
 * permission. Unusable entries only print a warning. `add_tools` runs later on a finished
 * registry: it replaces ls_tools with one that lists the extra tools, then appends the extra tools
 * with their own overrides.
 */
#include "tools/registry.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tools/builtin.h"
#include "tools/permission_override.h"
#include "util/text.h"

namespace zorv::tools {

namespace {

using config::TomlValue;

// Standard output is flushed first, so any text already buffered for it comes out before the
// warning rather than after it on a shared terminal.
void warn(const std::string& line) {
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
}

// The string items of `table[key]` when it is an array; anything else counts as no patterns.
std::vector<std::string> pattern_list(const config::TomlTable& table, std::string_view key) {
  std::vector<std::string> patterns;
  const auto found = table.find(key);
  if (found == table.end()) return patterns;
  const auto* array = std::get_if<config::TomlArray>(&found->second.data);
  if (array == nullptr) return patterns;
  for (const TomlValue& item : *array) {
    // Items that are not strings are dropped without a warning, e.g. ["rm *", 3] gives just "rm
    // *".
    if (const auto* text = std::get_if<std::string>(&item.data)) patterns.push_back(*text);
  }
  return patterns;
}

// A plain string entry. For example, "ask" gives Ask, while "Allow" fails because the case must
// match exactly; the tool then keeps its default permission.
std::optional<PermissionSetting> read_permission_text(std::string_view tool, const std::string& text) {
  auto permission = parse_permission(text);
  if (permission) return *permission;
  warn(fmt::format("[zorv] Warning: invalid permission '{}' for tool '{}': {}. Using default.\n", text, tool,
                   permission.error().message));
  return std::nullopt;
}

std::optional<PermissionSetting> read_permission_table(std::string_view tool, const config::TomlTable& table) {
  // A "mode" that is not a string is ignored, the same as if it were absent.
  ToolPolicy policy{pattern_list(table, "blacklist"), pattern_list(table, "whitelist"), {}};
  if (const auto found = table.find("mode"); found != table.end()) {
    if (const auto* mode = std::get_if<std::string>(&found->second.data)) policy.mode = *mode;
  }
  // Patterns make a policy whatever the mode says; the mode is only read when a call is judged.
  if (!policy.blacklist.empty() || !policy.whitelist.empty()) return policy;
  // With no usable patterns, a table holding only a mode acts like the plain string, e.g. { mode =
  // "deny" } gives Deny.
  if (!policy.mode.empty()) {
    auto permission = parse_permission(policy.mode);
    if (permission) return *permission;
    warn(fmt::format("[zorv] Warning: invalid mode '{}' for tool '{}': {}. Using default.\n", policy.mode, tool,
                     permission.error().message));
    return std::nullopt;
  }
  // This is also reached when a table's arrays hold no strings, e.g. { blacklist = [1] }. The
  // doubled braces print the literal braces.
  warn(fmt::format("[zorv] Warning: empty table for tool '{}'. Expected {{ mode, blacklist, whitelist }}. Using "
                   "default.\n",
                   tool));
  return std::nullopt;
}

// The setting one `tool_permissions` entry gives `tool`, or nothing (after a warning).
std::optional<PermissionSetting> read_permission_entry(std::string_view tool, const TomlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return read_permission_text(tool, *text);
  if (const auto* table = std::get_if<config::TomlTable>(&value.data)) return read_permission_table(tool, *table);
  warn(fmt::format("[zorv] Warning: unsupported value type for tool '{}'. Expected string or table. Using default.\n",
                   tool));
  return std::nullopt;
}

}  // namespace

void apply_permission_overrides(ToolList& tools, const config::TomlTable& permissions) {
  for (auto& tool : tools) {
    // Copied because `definition()` returns a value: a view into it would dangle. Entries in
    // `permissions` that name no tool have no effect.
    const std::string name = tool->definition().function.name;
    const auto entry = permissions.find(name);
    if (entry == permissions.end()) continue;
    if (auto setting = read_permission_entry(name, entry->second)) {
      // The wrapper takes ownership of the tool and sits in its slot, so the registry order is
      // kept.
      tool = std::make_unique<PermissionOverride>(std::move(tool), std::move(*setting));
    }
  }
}

void add_tools(ToolRegistry& registry, ToolList extra, const config::TomlTable& permissions) {
  if (extra.empty()) return;
  std::vector<ToolDefinition> definitions;
  definitions.reserve(extra.size());
  for (const auto& tool : extra) definitions.push_back(tool->definition());
  for (auto& tool : registry.tools) {
    // Only the first tool named ls_tools is replaced. When there is none, the collected
    // definitions are dropped, but the extra tools are still appended.
    if (tool->definition().function.name != "ls_tools") continue;
    ToolList lister;
    lister.push_back(make_ls_tools_tool(std::move(definitions)));
    // The new lister is a fresh, unwrapped tool, so it needs the same `tool_permissions` entry
    // applied again that the old one had.
    apply_permission_overrides(lister, permissions);
    tool = std::move(lister.front());
    break;
  }
  apply_permission_overrides(extra, permissions);
  for (auto& tool : extra) registry.tools.push_back(std::move(tool));
}

Result<ToolPermission> parse_permission(std::string_view text) {
  const std::string_view word = text::trim(text);
  // The text is trimmed but its case is kept: "  deny\n" gives Deny, while "DENY" fails with an
  // error naming "DENY".
  if (word == "allow") return ToolPermission::Allow;
  if (word == "ask_once") return ToolPermission::AskOnce;
  if (word == "ask") return ToolPermission::Ask;
  if (word == "deny") return ToolPermission::Deny;
  return fail(fmt::format("Invalid permission: '{}'. Expected: allow, deny, ask, ask_once", word));
}

ToolRegistry build_tool_registry(const config::EffectiveConfig& config, RegistryFlags flags) {
  ToolRegistry registry;
  registry.tools_enabled = !flags.no_tools && !config.no_tools;
  registry.auto_approve = flags.yes || config.auto_approve;
  // tool_mode is applied after the flags. "allow" turns on auto approval, and "deny" disables
  // tools even with --yes or with auto_approve set.
  if (config.tool_mode == "allow") registry.auto_approve = true;
  if (config.tool_mode == "deny") registry.tools_enabled = false;
  // Returning here leaves `tools` empty.
  if (!registry.tools_enabled) return registry;

  registry.tools = builtin_tools();
  if (!config.tool_permissions.empty()) apply_permission_overrides(registry.tools, config.tool_permissions);
  return registry;
}

}  // namespace zorv::tools
