#pragma once

// The MCP servers of one run: started together, kept until the run ends, ended together.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/mcp_servers.h"
#include "mcp/tool_names.h"
#include "tools/tool.h"

namespace zorv::mcp {

class Session;

// How one configured server fared at start.
struct ServerOutcome {
  std::string name;
  // Why the server could not be used; nothing when it started.
  std::optional<std::string> failure;
  // Its tools as the run offers them, after `enabled_tools`, `disabled_tools` and names already
  // taken; each with its default permission.
  tools::ToolList tools;
};

class ServerSet {
public:
  // Starts every server of `servers` at once, each bounded by its startup timeout, and names
  // their tools in configuration order. A tool whose name is in `taken` (or given to an earlier
  // tool) is left out with a warning on standard error; the names given are added to `taken`.
  static std::unique_ptr<ServerSet> start(const std::vector<config::McpServer>& servers, NameSet& taken);

  // Ends every server.
  ~ServerSet();
  ServerSet(const ServerSet&) = delete;
  ServerSet& operator=(const ServerSet&) = delete;

  // One entry per configured server, in configuration order. The tools may be moved out; the
  // servers stay until the set is destroyed.
  std::vector<ServerOutcome>& outcomes() { return outcomes_; }

  // Moves the tools of every started server out, in configuration order.
  tools::ToolList take_tools();

private:
  ServerSet() = default;

  std::vector<ServerOutcome> outcomes_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

// The warning for a server that failed to start, as a run shows it.
std::string start_failure_warning(const ServerOutcome& outcome);

} // namespace zorv::mcp
