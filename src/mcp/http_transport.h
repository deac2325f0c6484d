#pragma once

// A remote MCP server reached over Streamable HTTP.

#include <memory>

#include "config/mcp_servers.h"
#include "mcp/transport.h"
#include "util/error.h"

namespace zorv::mcp {

// A transport to the server at `server.url`, sending the bearer token from the variable named
// by `server.bearer_token_env` when there is one. Connects with the first message; fails at once
// when the URL is not http(s), the token variable is unset or empty, or libcurl is missing.
Result<std::unique_ptr<Transport>> open_remote_server(const config::McpServer& server);

} // namespace zorv::mcp
