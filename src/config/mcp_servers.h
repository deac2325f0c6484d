#pragma once

// The MCP servers a profile names: one `[mcp_servers.NAME]` table each. Only the user's own
// profile files name servers; nothing read from a project can add one.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/records.h"
#include "util/error.h"

namespace zorv::config {

// One configured MCP server.
struct McpServer {
  // The table's name: the `SERVER` part of the tool names `mcp__SERVER__TOOL`.
  std::string name;
  // A local server over standard input and output: the program (looked up on PATH when it has
  // no "/") and its arguments. Empty for a remote server.
  std::string command;
  std::vector<std::string> args;
  // A remote server over Streamable HTTP; empty for a local one.
  std::string url;
  // The name of the environment variable that holds the bearer token of a remote server.
  std::optional<std::string> bearer_token_env;
  // Variables added to zorv's environment (without the provider keys) for a local server.
  std::vector<std::pair<std::string, std::string>> env;
  // The directory a local server starts in; empty: zorv's current directory.
  std::filesystem::path cwd;
  std::chrono::milliseconds startup_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds tool_timeout{std::chrono::seconds(60)};
  // When set, only these tools of the server are offered; `disabled_tools` are never offered.
  std::optional<std::vector<std::string>> enabled_tools;
  std::vector<std::string> disabled_tools;

  bool is_remote() const { return !url.empty(); }
  bool operator==(const McpServer&) const = default;
};

// The servers of a profile's `mcp_servers` table, in name order, or an error naming the server
// and the key at fault (an unknown key, a wrong type, both or neither of `command` and `url`).
Result<std::vector<McpServer>> parse_mcp_servers(const TomlTable& table);

}  // namespace zorv::config
