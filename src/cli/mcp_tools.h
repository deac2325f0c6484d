#pragma once

// The tools of the profile's MCP servers in a run, and `zorv mcp list`.

#include <memory>
#include <optional>
#include <string>

#include "config/effective_config.h"
#include "mcp/server_set.h"
#include "tools/registry.h"
#include "util/error.h"

namespace zorv::cli {

// Starts the MCP servers of `config` when `registry` offers tools and the profile names any,
// warns once on standard error about each that failed, and adds the tools of the others after
// the built-in ones. The servers live as long as the returned set; nothing when none started.
std::unique_ptr<mcp::ServerSet> start_mcp_tools(const config::EffectiveConfig& config, tools::ToolRegistry& registry);

// `zorv mcp list`: every server of the profile, whether it started, and its tools with their
// permissions. Fails (after the listing) when a server failed to start.
Status run_mcp_list(const std::optional<std::string>& profile_option);

} // namespace zorv::cli
