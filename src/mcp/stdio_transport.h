#pragma once

// A local MCP server: a child process that reads JSON-RPC messages on its standard input and
// writes them on its standard output, one per line. What it writes on standard error goes to
// the -v log, never to the terminal.

#include <memory>

#include "config/mcp_servers.h"
#include "mcp/transport.h"
#include "util/error.h"

namespace zorv::mcp {

// Starts `server`'s `command` with its `args`, in its `cwd`, with its `env` on top of zorv's
// environment (without the withheld variables); fails with the system's reason when the program
// cannot be started.
Result<std::unique_ptr<Transport>> start_local_server(const config::McpServer& server);

}  // namespace zorv::mcp
