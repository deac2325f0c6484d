/*
 * Implements the chat-completions client: both public calls build a JsonBody, hand it to send, and
 * turn the parsed JSON reply into text or a ProviderReply. send adds a bearer Authorization header
 * only when a key was given, and passes error texts naming the provider to
 * execute_provider_request. A failed request returns its error unchanged. Tool replies are read
 * through the shared read_tool_reply with this client's dialect settings.
 */
#include "providers/openai_compatible.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/json_access.h"
#include "providers/openai_reply.h"
#include "providers/reply_content.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

OpenAiCompatibleClient::OpenAiCompatibleClient(std::string name, std::string endpoint,
                                               std::optional<std::string> api_key)
    : name_(std::move(name)), endpoint_(std::move(endpoint)), api_key_(std::move(api_key)) {}

Result<json> OpenAiCompatibleClient::send(JsonBody body) {
  std::vector<HttpHeader> headers;
  // Without a key, no Authorization header is sent.
  if (api_key_) headers.push_back({"Authorization", fmt::format("Bearer {}", *api_key_)});
  const ErrorWording wording{fmt::format("Failed to send request to '{}' provider", name_), name_,
                             fmt::format("Failed to parse {} API response", name_)};
  return execute_provider_request(http_, endpoint_, headers, body, wording);
}

Result<std::string> OpenAiCompatibleClient::chat(std::string_view model, std::string_view prompt) {
  const auto response = send(openai_chat_body(model, prompt));
  if (!response) return std::unexpected(response.error());
  // Reads choices[0].message. Any missing step reads as null through json_access, so a reply
  // without choices yields the empty text rather than an error.
  return openai_message_text(ja::member(ja::first(ja::member(*response, "choices")), "message"));
}

Result<ProviderReply> openai_reply_from(const json& response) {
  // Unlike Poe's dialect, this one sets object_arguments, so arguments are not read only as text.
  // It also gives a non-empty id_prefix and takes message text through the parts-aware
  // openai_message_text.
  static constexpr ToolCallDialect kDialect{.missing_calls_error = "Expected tool_calls array in provider response",
                                            .id_prefix = "tool_call",
                                            .object_arguments = true,
                                            .message_text = openai_message_text};
  return read_tool_reply(response, kDialect);
}

Result<ProviderReply> OpenAiCompatibleClient::chat_with_tools(std::string_view model,
                                                              std::span<const ChatMessage> messages,
                                                              std::span<const ToolDefinition> tools) {
  const auto response = send(openai_tools_body(model, messages, tools));
  if (!response) return std::unexpected(response.error());
  return openai_reply_from(*response);
}

}  // namespace zorv::providers
