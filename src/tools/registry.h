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

}  // namespace zorv::tools
