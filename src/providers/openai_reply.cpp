#include "providers/openai_reply.h"

#include <fmt/format.h>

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

Result<ProviderReply> openai_reply_from(const json& response) {
  const json& choice = ja::first(ja::member(response, "choices"));
  const json& message = ja::member(choice, "message");
  const std::string finish = ja::string_of(ja::member(choice, "finish_reason")).value_or("stop");
  const json& calls = ja::member(message, "tool_calls");
  const bool has_calls = (calls.is_array() && !calls.empty()) || finish == "tool_calls";
  if (!has_calls) return ProviderReply::text(openai_message_text(message));
  if (!calls.is_array()) return fail("Expected tool_calls array in provider response");

  std::vector<ToolCall> result;
  std::size_t n = 0;
  for (const json& entry : calls) {
    ++n;
    const json& function = ja::member(entry, "function");
    const json& arguments = ja::member(function, "arguments");
    json value = json::object();
    if (arguments.is_object()) {
      value = arguments;
    } else if (arguments.is_string()) {
      value = ja::parse_or_empty_object(arguments.get<std::string>());
    }
    result.push_back({ja::string_of(ja::member(entry, "id")).value_or(fmt::format("tool_call_{}", n)),
                      ja::string_of(ja::member(function, "name")).value_or(""), ja::compact(value)});
  }
  return ProviderReply::calls(std::move(result));
}

}  // namespace zorv::providers
