#pragma once

// A JSON-RPC session with one MCP server: the handshake, the tool list and tool calls. Requests
// go out one at a time; whatever else arrives meanwhile (replies to requests given up on, pings,
// progress and log notifications, garbage) is answered, logged at -v or dropped.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/transport.h"
#include "util/error.h"

namespace zorv::mcp {

// What the server said about itself in its answer to `initialize`.
struct ServerInfo {
  std::string name;
  std::string version;
  std::string protocol_version;  // the revision both sides agreed on
};

// One tool as the server lists it.
struct RemoteTool {
  std::string name;
  std::string description;
  nlohmann::json input_schema;  // a JSON object; {"type":"object"} when the server gave none
};

// The end of a tool call the server answered.
struct CallResult {
  // The content as text: text blocks as they are, other blocks as a short note naming their
  // type and size, structured content as compact JSON.
  std::string text;
  // The server reported the call as failed (`isError`).
  bool is_error = false;
};

class Session {
 public:
  // `server_name` names the server in error messages and log lines.
  Session(std::string server_name, std::unique_ptr<Transport> transport);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The handshake: `initialize` with the newest protocol revision zorv speaks, a check of the
  // one the server chose, then `notifications/initialized`. Fails when no answer comes by
  // `deadline`.
  Result<ServerInfo> initialize(Clock::time_point deadline);

  // Every tool the server offers, following `nextCursor` page by page until `deadline`.
  Result<std::vector<RemoteTool>> list_tools(Clock::time_point deadline);

  // Calls tool `name` with `arguments` (a JSON object). When no answer comes within `timeout`,
  // the server is sent `notifications/cancelled` for the request and the call fails. Fails with
  // a clear text when the server has died or sends a message too long to read.
  Result<CallResult> call_tool(const std::string& name, const nlohmann::json& arguments,
                               std::chrono::milliseconds timeout);

  // Ends the session and the server.
  void close();

  const std::string& server_name() const { return server_name_; }

 private:
  struct State;
  std::string server_name_;
  std::unique_ptr<State> state_;
};

}  // namespace zorv::mcp
