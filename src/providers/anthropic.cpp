#include "providers/anthropic.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/json_access.h"
#include "providers/reply_content.h"
#include "util/text.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

namespace {

constexpr int kMaxTokens = 4096;
constexpr const char* kApiVersion = "2023-06-01";

// The input of a tool_use block: the service takes only an object, so a call that came without
// one goes back with {}.
json object_input(const std::string& arguments) {
  json input = ja::parse_or_empty_object(arguments);
  return input.is_object() ? input : json::object();
}

json convert_message(const ChatMessage& message) {
  const std::string content = message.content.value_or("");
  switch (message.role) {
  case Role::System:
    return nullptr;
  case Role::User:
    return {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", content}}})}};
  case Role::Tool:
    return {{"role", "user"},
            {"content",
             json::array({{{"type", "tool_result"}, {"tool_use_id", message.tool_call_id}, {"content", content}}})}};
  case Role::Assistant: {
    json blocks = json::array();
    if (message.content && !text::is_blank(*message.content)) {
      blocks.push_back({{"type", "text"}, {"text", *message.content}});
    }
    for (const auto& call : message.tool_calls) {
      blocks.push_back(
          {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", object_input(call.arguments)}});
    }
    if (blocks.empty()) return nullptr;
    return {{"role", "assistant"}, {"content", std::move(blocks)}};
  }
  }
  return nullptr;
}

json request_body(std::string_view model, std::span<const ChatMessage> messages,
                  std::span<const ToolDefinition> tools) {
  json converted = json::array();
  std::vector<std::string> system_texts;
  for (const auto& message : messages) {
    if (message.role == Role::System) {
      if (message.content && !text::is_blank(*message.content)) system_texts.push_back(*message.content);
      continue;
    }
    json entry = convert_message(message);
    if (!entry.is_null()) converted.push_back(std::move(entry));
  }
  json body = {{"model", model}, {"max_tokens", kMaxTokens}, {"messages", std::move(converted)}};
  if (!system_texts.empty()) body["system"] = text::join(system_texts, "\n\n");
  if (!tools.empty()) {
    json list = json::array();
    for (const auto& tool : tools) {
      list.push_back({{"name", tool.name},
                      {"description", tool.description},
                      {"input_schema", ja::parse_or_empty_object(tool.parameters)}});
    }
    body["tools"] = std::move(list);
  }
  return body;
}

// The texts and tool calls of the reply's content blocks.
Result<ReplyContent> reply_content(const json& response) {
  const json& content = ja::member(response, "content");
  if (!content.is_array()) return fail("Anthropic response missing content array");
  return read_reply_content(content, [](const json& block, std::size_t n, ReplyContent& out) {
    const auto type = ja::string_of(ja::member(block, "type"));
    if (type == "text") {
      if (auto text = ja::string_of(ja::member(block, "text"))) out.texts.push_back(std::move(*text));
    } else if (type == "tool_use") {
      out.calls.push_back({call_id_or(ja::member(block, "id"), "tool_use", n),
                           ja::string_of(ja::member(block, "name")).value_or(""),
                           ja::compact(ja::member(block, "input"))});
    }
  });
}

} // namespace

Result<std::string> anthropic_text_from(const json& response) { return reply_text(response, reply_content); }

Result<ProviderReply> anthropic_reply_from(const json& response) { return reply_of(response, reply_content); }

AnthropicClient::AnthropicClient(std::string api_key, std::string endpoint)
    : api_key_(std::move(api_key)), endpoint_(std::move(endpoint)) {}

Result<json> AnthropicClient::send(std::string_view model, std::span<const ChatMessage> messages,
                                   std::span<const ToolDefinition> tools) {
  const HttpHeader headers[] = {{"x-api-key", api_key_}, {"anthropic-version", kApiVersion}};
  return execute_provider_request(http_, endpoint_, headers, request_body(model, messages, tools),
                                  ErrorWording::for_api("Anthropic"));
}

Result<std::string> AnthropicClient::chat(std::string_view model, std::string_view prompt) {
  const ChatMessage messages[] = {ChatMessage::user(std::string(prompt))};
  return reply_text(send(model, messages, {}), reply_content);
}

Result<ProviderReply> AnthropicClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                       std::span<const ToolDefinition> tools) {
  return reply_of(send(model, messages, tools), reply_content);
}

} // namespace zorv::providers
