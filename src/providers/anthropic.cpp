/*
 * Builds Messages requests by hand and reads their replies. `request_body` walks the chat history
 * in one pass, writing each non-system message through `write_message` and collecting system texts
 * for a separate top-level field. Every object is written with its keys in ascending order, so the
 * literal fragments must keep that order. `send` posts the body with the key and version headers.
 * `reply_content` then splits the answer's content blocks into texts and tool calls, which
 * `reply_text` or `reply_of` turn into the caller's result.
 */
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

// Sent as max_tokens with every request, chat and tool calls alike.
constexpr int kMaxTokens = 4096;
constexpr const char* kApiVersion = "2023-06-01";

// The input of a tool_use block: the service takes only an object, so a call that came without
// one goes back with {}.
json object_input(const std::string& arguments) {
  // Any parse result that is not an object, such as an array, is replaced by {}.
  json input = ja::parse_or_empty_object(arguments);
  return input.is_object() ? input : json::object();
}

// The message in the service's form, written to `body` (keys in ascending order); false
// when the message has nothing to send.
bool write_message(JsonBody& body, const ChatMessage& message, bool first) {
  const std::string_view content = message.content ? std::string_view(*message.content) : std::string_view();
  const bool has_text = message.content && !text::is_blank(*message.content);
  // System messages never appear in the list; `request_body` lifts them into "system".
  if (message.role == Role::System) return false;
  // An assistant turn with blank text and no tool calls has no content block to send.
  if (message.role == Role::Assistant && !has_text && message.tool_calls.empty()) return false;
  if (!first) body.raw(",");
  body.raw(R"({"content":[)");
  switch (message.role) {
  case Role::System:
    break;
  case Role::User:
    body.raw(R"({"text":)").string(content).raw(R"(,"type":"text"}],"role":"user"})");
    break;
  case Role::Tool:
    // A tool result travels as a user message holding one tool_result block, tied to its call by
    // `tool_call_id`.
    body.raw(R"({"content":)").string(content).raw(R"(,"tool_use_id":)").string(message.tool_call_id);
    body.raw(R"(,"type":"tool_result"}],"role":"user"})");
    break;
  // Blank text is left out; `first_block` puts a comma before every block but the first, e.g. text
  // plus two calls gives three blocks.
  case Role::Assistant: {
    bool first_block = true;
    if (has_text) {
      body.raw(R"({"text":)").string(content).raw(R"(,"type":"text"})");
      first_block = false;
    }
    for (const auto& call : message.tool_calls) {
      body.raw(first_block ? R"({"id":)" : R"(,{"id":)");
      first_block = false;
      body.string(call.id).raw(R"(,"input":)").value(object_input(call.arguments));
      body.raw(R"(,"name":)").string(call.name).raw(R"(,"type":"tool_use"})");
    }
    body.raw(R"(],"role":"assistant"})");
    break;
  }
  }
  return true;
}

// Keys follow in ascending order: max_tokens, messages, model, system, tools.
JsonBody request_body(std::string_view model, std::span<const ChatMessage> messages,
                      std::span<const ToolDefinition> tools) {
  JsonBody body;
  body.raw(fmt::format(R"({{"max_tokens":{},"messages":[)", kMaxTokens));
  std::vector<std::string_view> system_texts;
  bool first = true;
  for (const auto& message : messages) {
    if (message.role == Role::System) {
      // Blank system messages are dropped; two system messages "A" and "B" become "A\n\nB".
      if (message.content && !text::is_blank(*message.content)) system_texts.push_back(*message.content);
      continue;
    }
    if (write_message(body, message, first)) first = false;
  }
  body.raw(R"(],"model":)").string(model);
  if (!system_texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < system_texts.size(); ++i) {
      if (i > 0) joined += "\n\n";
      joined += system_texts[i];
    }
    body.raw(R"(,"system":)").string(joined);
  }
  // The tools key is omitted entirely when no tools are given.
  if (!tools.empty()) {
    json list = json::array();
    for (const auto& tool : tools) {
      list.push_back({{"name", tool.name},
                      {"description", tool.description},
                      {"input_schema", ja::parse_or_empty_object(tool.parameters)}});
    }
    body.raw(R"(,"tools":)").value(list);
  }
  return std::move(body.raw("}"));
}

// The texts and tool calls of the reply's content blocks.
Result<ReplyContent> reply_content(const json& response) {
  // Fails when content is missing or not an array.
  const json& content = ja::member(response, "content");
  if (!content.is_array()) return fail("Anthropic response missing content array");
  // Text blocks without a string text add nothing; tool_use blocks get a generated id from
  // `call_id_or` when theirs is missing, an empty name when none, and compact input JSON. Other
  // block types are ignored.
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

// Read a response already received, without sending anything.
Result<std::string> anthropic_text_from(const json& response) { return reply_text(response, reply_content); }

Result<ProviderReply> anthropic_reply_from(const json& response) { return reply_of(response, reply_content); }

AnthropicClient::AnthropicClient(std::string api_key, std::string endpoint)
    : api_key_(std::move(api_key)), endpoint_(std::move(endpoint)) {}

Result<json> AnthropicClient::send(std::string_view model, std::span<const ChatMessage> messages,
                                   std::span<const ToolDefinition> tools) {
  const HttpHeader headers[] = {{"x-api-key", api_key_}, {"anthropic-version", kApiVersion}};
  JsonBody body = request_body(model, messages, tools);
  return execute_provider_request(http_, endpoint_, headers, body, ErrorWording::for_api("Anthropic"));
}

Result<std::string> AnthropicClient::chat(std::string_view model, std::string_view prompt) {
  // A plain prompt goes out as one user message with no tools.
  const ChatMessage messages[] = {ChatMessage::user(std::string(prompt))};
  return reply_text(send(model, messages, {}), reply_content);
}

Result<ProviderReply> AnthropicClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                       std::span<const ToolDefinition> tools) {
  return reply_of(send(model, messages, tools), reply_content);
}

} // namespace zorv::providers
