/*
 * Wraps one tool of an MCP server as a run tool. make_mcp_tool builds an McpTool that holds the
 * shared session, the server's record of the tool, the name shown to the model and a per-call
 * timeout. The offered schema is computed once, at construction, by offered_schema, so every
 * definition() call returns the same text. execute passes object arguments to the session and
 * turns a result flagged as an error into a failure whose message is the truncated text.
 */
#include "mcp/mcp_tool.h"

#include <utility>

#include "tools/path_guard.h"

namespace zorv::mcp {

namespace {

class McpTool final : public tools::Tool {
public:
  McpTool(std::shared_ptr<Session> session, RemoteTool remote, std::string offered_name,
          std::chrono::milliseconds tool_timeout)
      : session_(std::move(session)), remote_(std::move(remote)), offered_name_(std::move(offered_name)),
        schema_(offered_schema(remote_.input_schema)), tool_timeout_(tool_timeout) {}

  tools::ToolDefinition definition() const override {
    // Every call needs approval by default; a tool_permissions policy matches against
    // permission_target.
    return {{offered_name_, remote_.description, schema_}, tools::ToolPermission::Ask};
  }

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    // A call with no arguments (null) becomes {}. Any other non-object, such as an array, is
    // refused before anything is sent to the server.
    const nlohmann::json object = arguments.is_null() ? nlohmann::json::object() : arguments;
    if (!object.is_object()) return fail("the arguments of an MCP tool must be a JSON object");
    auto result = session_->call_tool(remote_.name, object, tool_timeout_);
    if (!result) return std::unexpected(std::move(result.error()));
    // A result flagged is_error is still a complete answer from the server. Its text becomes the
    // failure message and is truncated like ordinary output.
    if (result->is_error) return fail(tools::truncate_output(result->text));
    return tools::truncate_output(result->text);
  }

  // Patterns of a `tool_permissions` policy are matched against all the arguments at once.
  std::string permission_target(const nlohmann::json& arguments) const override {
    if (arguments.is_null()) return "{}";
    // Compact single-line text. Invalid UTF-8 is replaced instead of throwing, so a target is
    // produced for any argument value.
    return arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

private:
  std::shared_ptr<Session> session_;
  RemoteTool remote_;
  std::string offered_name_;
  std::string schema_;
  std::chrono::milliseconds tool_timeout_;
};

} // namespace

std::string offered_schema(const nlohmann::json& input_schema) {
  // Null, an array or any other non-object is replaced by an empty object schema.
  if (!input_schema.is_object()) return R"({"type":"object","properties":{}})";
  nlohmann::json schema = input_schema;
  // Some model services refuse an object schema without its properties.
  const auto type = schema.find("type");
  // Example: {"type":"object"} becomes {"type":"object","properties":{}}. A schema of another
  // type, or one that already has properties, is passed through unchanged.
  if (!schema.contains("properties") && type != schema.end() && *type == "object") {
    schema["properties"] = nlohmann::json::object();
  }
  return schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<tools::Tool> make_mcp_tool(std::shared_ptr<Session> session, RemoteTool remote,
                                           std::string offered_name, std::chrono::milliseconds tool_timeout) {
  return std::make_unique<McpTool>(std::move(session), std::move(remote), std::move(offered_name), tool_timeout);
}

} // namespace zorv::mcp
