#include "providers/poe.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/catalog.h"
#include "providers/json_access.h"
#include "providers/openai_reply.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

Result<std::string> poe_text_from(const json& response) {
  const json& content = ja::member(ja::member(ja::first(ja::member(response, "choices")), "message"), "content");
  if (!content.is_string()) return fail("Failed to get content from response");
  return content.get<std::string>();
}

Result<ProviderReply> poe_reply_from(const json& response) {
  const json& choice = ja::first(ja::member(response, "choices"));
  const json& message = ja::member(choice, "message");
  const std::string finish = ja::string_of(ja::member(choice, "finish_reason")).value_or("stop");
  const json& calls = ja::member(message, "tool_calls");
  const bool has_calls = finish == "tool_calls" || (calls.is_array() && !calls.empty());
  if (!has_calls) return ProviderReply::text(ja::string_of(ja::member(message, "content")).value_or(""));
  if (!calls.is_array()) return fail("Expected tool_calls array");

  std::vector<ToolCall> result;
  for (const json& entry : calls) {
    const json& function = ja::member(entry, "function");
    // Poe's arguments are read only as text; anything else counts as "{}".
    const std::string arguments = ja::string_of(ja::member(function, "arguments")).value_or("{}");
    result.push_back({ja::string_of(ja::member(entry, "id")).value_or(""),
                      ja::string_of(ja::member(function, "name")).value_or(""),
                      ja::compact(ja::parse_or_empty_object(arguments))});
  }
  return ProviderReply::calls(std::move(result));
}

PoeClient::PoeClient(std::string api_key) : api_key_(std::move(api_key)) {}

const std::string& PoeClient::endpoint() {
  static const std::string kEndpoint = default_base_url("poe").value_or("");
  return kEndpoint;
}

Result<json> PoeClient::send(const json& body) {
  const HttpHeader headers[] = {{"Authorization", fmt::format("Bearer {}", api_key_)}};
  return execute_provider_request(http_, endpoint(), headers, body, ErrorWording::for_api("Poe"));
}

Result<std::string> PoeClient::chat(std::string_view model, std::string_view prompt) {
  const auto response = send(openai_chat_body(model, prompt));
  if (!response) return std::unexpected(response.error());
  return poe_text_from(*response);
}

Result<ProviderReply> PoeClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                 std::span<const ToolDefinition> tools) {
  const auto response = send(openai_tools_body(model, messages, tools));
  if (!response) return std::unexpected(response.error());
  return poe_reply_from(*response);
}

}  // namespace zorv::providers
