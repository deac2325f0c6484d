/*
 * Builds the provider-neutral message and reply values and converts messages and tool definitions
 * to chat-completions JSON. It also reads token counts from parsed responses. The ChatMessage
 * factories fill only the fields each role uses, leaving the rest empty. token_usage_of tries the
 * usage object first and falls back to usageMetadata. read_token_usage passes the same counts on
 * to the process-wide totals.
 */
#include "providers/provider.h"

#include <nlohmann/json.hpp>

#include "providers/json_access.h"
#include "util/usage.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

// Aggregate order is role, content, tool_calls, tool_call_id, so tool() places call_id last
// although it takes it first.
ChatMessage ChatMessage::system(std::string text) { return {Role::System, std::move(text), {}, {}}; }

ChatMessage ChatMessage::user(std::string text) { return {Role::User, std::move(text), {}, {}}; }

ChatMessage ChatMessage::assistant(std::optional<std::string> text, std::vector<ToolCallRecord> calls) {
  return {Role::Assistant, std::move(text), std::move(calls), {}};
}

ChatMessage ChatMessage::tool(std::string call_id, std::string text) {
  return {Role::Tool, std::move(text), {}, std::move(call_id)};
}

ProviderReply ProviderReply::text(std::string text) { return ProviderReply(std::move(text)); }

ProviderReply ProviderReply::calls(std::vector<ToolCall> calls) { return ProviderReply(std::move(calls)); }

json openai_message_json(const ChatMessage& message) {
  // A missing content becomes the empty string for system, user and tool. Only the assistant keeps
  // it as null below.
  const std::string content = message.content.value_or("");
  switch (message.role) {
    case Role::System:
      return {{"role", "system"}, {"content", content}};
    case Role::User:
      return {{"role", "user"}, {"content", content}};
    case Role::Tool:
      return {{"role", "tool"}, {"tool_call_id", message.tool_call_id}, {"content", content}};
    case Role::Assistant: {
      json calls = json::array();
      for (const auto& call : message.tool_calls) {
        // The arguments travel as a JSON string holding the compact text, not as an object.
        calls.push_back({{"id", call.id},
                         {"type", call.type},
                         {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
      }
      return {{"role", "assistant"},
              {"content", message.content ? json(*message.content) : json(nullptr)},
              {"tool_calls", std::move(calls)}};
    }
  }
  // Reached only with a Role value outside the four enumerators.
  return json::object();
}

json tool_function_json(std::span<const ToolDefinition> tools) {
  json list = json::array();
  for (const auto& tool : tools) {
    list.push_back({{"type", "function"},
                    {"function",
                     {{"name", tool.name},
                      {"description", tool.description},
                      {"parameters", ja::parse_or_empty_object(tool.parameters)}}}});
  }
  return list;
}

namespace {

// The first key of `keys` whose member of `object` holds a count.
std::optional<std::uint64_t> first_count(const json& object, std::initializer_list<std::string_view> keys) {
  // Keys are tried in the given order. A key holding a negative or non-integer value is skipped
  // like a missing one.
  for (const auto key : keys) {
    if (auto count = ja::count_of(ja::member(object, key))) return count;
  }
  return std::nullopt;
}

}  // namespace

TokenUsage token_usage_of(const json& response, UsageFields fields) {
  const bool google = fields == UsageFields::GoogleMetadata;
  const json& usage = ja::member(response, "usage");
  const json& metadata = ja::member(response, "usageMetadata");
  std::optional<std::uint64_t> input, output;
  // GoogleMetadata ignores the usage object even when the response has one.
  if (!google) {
    input = first_count(usage, {"prompt_tokens", "input_tokens", "promptTokens"});
    output = first_count(usage, {"completion_tokens", "output_tokens", "completionTokens"});
  }
  // Each count falls back on its own: usage with only prompt_tokens 12 plus usageMetadata with
  // candidatesTokenCount 5 gives input 12, output 5.
  if (!input) input = first_count(metadata, {"promptTokenCount"});
  // Only the Google fields read the first promptTokensDetails entry, and only when
  // promptTokenCount gave nothing.
  if (!input && google) input = first_count(ja::first(ja::member(metadata, "promptTokensDetails")), {"tokenCount"});
  if (!output) output = first_count(metadata, {"candidatesTokenCount", "responseTokenCount"});
  // A count found nowhere becomes 0, the same as a reported zero.
  return TokenUsage{input.value_or(0), output.value_or(0)};
}

TokenUsage read_token_usage(const json& response, UsageFields fields) {
  const TokenUsage usage = token_usage_of(response, fields);
  // Every call records its counts; callers that only want the numbers use token_usage_of.
  usage::record_token_usage(usage.input_tokens, usage.output_tokens);
  return usage;
}

}  // namespace zorv::providers
