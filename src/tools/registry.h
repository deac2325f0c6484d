#pragma once

#include <string_view>

#include "config/effective_config.h"
#include "tools/tool.h"
#include "util/error.h"

namespace zorv::tools {

// The command-line flags of a run that bear on the tools.
struct RegistryFlags {
  bool no_tools = false;  // --no-tools
  bool yes = false;       // --yes
};

// The tools of one run and how their calls are approved.
struct ToolRegistry {
  bool tools_enabled = false;
  bool auto_approve = false;
  // Empty when tools are disabled; otherwise the built-in tools in registry order, those with a
  // usable `tool_permissions` entry wrapped in a `PermissionOverride`.
  ToolList tools;
};

// The permission written as `text` (trimmed; "allow", "ask_once", "ask" or "deny", exact case),
// or the error naming the trimmed text.
Result<ToolPermission> parse_permission(std::string_view text);

// The tools of a run under `config` and `flags`. Unusable `tool_permissions` entries are
// reported as warnings on standard error and leave the tool at its default permission.
ToolRegistry build_tool_registry(const config::EffectiveConfig& config, RegistryFlags flags);

// Wraps each tool of `tools` that `permissions` (a `tool_permissions` table) names in a
// `PermissionOverride`, warning about unusable entries as `build_tool_registry` does.
void apply_permission_overrides(ToolList& tools, const config::TomlTable& permissions);

// Adds `extra` (tools from outside zorv, e.g. of MCP servers) after the tools of `registry`, with
// the overrides of `permissions`, and lets ls_tools list them after the built-in tools.
void add_tools(ToolRegistry& registry, ToolList extra, const config::TomlTable& permissions);

}  // namespace zorv::tools
