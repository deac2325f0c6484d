/*
 * Implements the Poe client on top of the shared chat-completions builders. Each call builds a
 * JsonBody with openai_reply's functions, and send posts it to the one endpoint with the stored
 * key as a bearer token. The parsed reply is then read by Poe's own functions. Unlike the
 * OpenAI-compatible client, plain chat fails when the reply has no string content. Tool replies
 * use a dialect that reads arguments only as text and takes message text only from a content
 * string.
 */
#include "providers/poe.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/catalog.h"
#include "providers/json_access.h"
#include "providers/openai_reply.h"
#include "providers/reply_content.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

PoeClient::PoeClient(std::string api_key) : api_key_(std::move(api_key)) {}

const std::string& PoeClient::endpoint() {
  // Looked up once from the catalog and kept for the process; it is the empty string when the
  // catalog has no base URL for poe.
  static const std::string kEndpoint = default_base_url("poe").value_or("");
  return kEndpoint;
}

Result<json> PoeClient::send(JsonBody body) {
  // The key is sent as given, with no check for an empty value.
  const HttpHeader headers[] = {{"Authorization", fmt::format("Bearer {}", api_key_)}};
  return execute_provider_request(http_, endpoint(), headers, body, ErrorWording::for_api("Poe"));
}

Result<std::string> PoeClient::chat(std::string_view model, std::string_view prompt) {
  const auto response = send(openai_chat_body(model, prompt));
  if (!response) return std::unexpected(response.error());
  return poe_text_from(*response);
}

Result<std::string> poe_text_from(const json& response) {
  // Any missing step along choices[0].message.content reads as null, so every malformed shape ends
  // in the failure below.
  const json& content = ja::member(ja::member(ja::first(ja::member(response, "choices")), "message"), "content");
  if (!content.is_string()) return fail("Failed to get content from response");
  return content.get<std::string>();
}

namespace {

// Poe's message text is its content string only.
std::string poe_message_text(const json& message) { return ja::string_of(ja::member(message, "content")).value_or(""); }

}  // namespace

Result<ProviderReply> poe_reply_from(const json& response) {
  // An empty id_prefix and text-only arguments set this dialect apart from the OpenAI one.
  // poe_message_text gives the empty text for content sent as a parts array.
  static constexpr ToolCallDialect kDialect{.missing_calls_error = "Expected tool_calls array",
                                            .id_prefix = "",
                                            .object_arguments = false,  // read only as text
                                            .message_text = poe_message_text};
  return read_tool_reply(response, kDialect);
}

Result<ProviderReply> PoeClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                 std::span<const ToolDefinition> tools) {
  const auto response = send(openai_tools_body(model, messages, tools));
  if (!response) return std::unexpected(response.error());
  return poe_reply_from(*response);
}

}  // namespace zorv::providers
