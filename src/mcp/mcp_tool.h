#pragma once

// A tool of an MCP server as one of the run's tools, offered beside the built-in ones.

#include <chrono>
#include <memory>
#include <string>

#include "mcp/session.h"
#include "tools/tool.h"

namespace zorv::mcp {

// Tool `remote` of the server behind `session`, offered as `offered_name`. Its calls ask for
// approval unless `tool_permissions` says otherwise; the session must outlive the tool, and calls
// go through it one at a time, as the agent makes them.
std::unique_ptr<tools::Tool> make_mcp_tool(std::shared_ptr<Session> session, RemoteTool remote,
                                           std::string offered_name, std::chrono::milliseconds tool_timeout);

// The parameter schema offered for `input_schema`: the server's object schema, or an empty object
// schema when it gave none or something else.
std::string offered_schema(const nlohmann::json& input_schema);

} // namespace zorv::mcp
