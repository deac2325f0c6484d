#include "providers/openai_reply.h"

#include "providers/json_access.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

json openai_chat_body(std::string_view model, std::string_view prompt) {
  json message = {{"role", "user"}, {"content", prompt}};
  return {{"model", model}, {"messages", json::array({std::move(message)})}};
}

json openai_tools_body(std::string_view model, std::span<const ChatMessage> messages,
                       std::span<const ToolDefinition> tools) {
  json list = json::array();
  for (const auto& message : messages) list.push_back(openai_message_json(message));
  json body = {{"model", model}, {"messages", std::move(list)}};
  if (!tools.empty()) body["tools"] = tool_function_json(tools);
  return body;
}

std::string openai_message_text(const json& message) {
  const json& content = ja::member(message, "content");
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string text;
  bool first = true;
  for (const json& part : content) {
    const auto part_text = ja::string_of(ja::member(part, "text"));
    if (!part_text) continue;
    if (!first) text += '\n';
    text += *part_text;
    first = false;
  }
  return text;
}

}  // namespace zorv::providers
