#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace zorv::providers {

// A tool call as kept in an assistant message of the conversation.
struct ToolCallRecord {
  std::string id;
  std::string type;  // always "function" when the agent loop stores it
  std::string name;
  std::string arguments;  // compact JSON text
  // What the service attached to the call and wants back with it (Google's thoughtSignature).
  std::string signature{};
};

// The role of a message, which decides which fields it uses.
enum class Role { System, User, Assistant, Tool };

// One message of a conversation.
struct ChatMessage {
  Role role = Role::User;
  // The text of the message; absent only for an assistant message without text.
  std::optional<std::string> content;
  // The calls of an assistant message.
  std::vector<ToolCallRecord> tool_calls;
  // The call a tool message answers.
  std::string tool_call_id;

  // A system message holding `text`.
  static ChatMessage system(std::string text);
  // A user message holding `text`.
  static ChatMessage user(std::string text);
  // An assistant message with optional `text` and the calls it made.
  static ChatMessage assistant(std::optional<std::string> text, std::vector<ToolCallRecord> calls);
  // The result `text` of the tool call `call_id`.
  static ChatMessage tool(std::string call_id, std::string text);
};

// One tool invocation the model asked for.
struct ToolCall {
  std::string id;
  std::string name;
  // The arguments as compact JSON text with keys in ascending order (normally an object;
  // "null" when the service gave none). Kept as text so this header needs no JSON library.
  std::string arguments;
  // An opaque token the service attached to the call, to be sent back with it; empty for none.
  std::string signature{};

  bool operator==(const ToolCall&) const = default;
};

// One tool offered to the model. The permission setting of a tool lives beside its
// definition in the tool layer, since no provider reads it.
struct ToolDefinition {
  std::string name;
  std::string description;
  // The JSON Schema of the arguments, as JSON text (text that is not JSON is sent as {}).
  std::string parameters;
};

// The answer to one request: either a text or the tool calls (possibly none) in service order.
class ProviderReply {
 public:
  // A reply in words.
  static ProviderReply text(std::string text);
  // A reply asking for `calls`.
  static ProviderReply calls(std::vector<ToolCall> calls);

  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  // The text; only valid when `is_text()`.
  const std::string& text() const { return std::get<std::string>(value_); }
  // The tool calls; only valid when not `is_text()`.
  const std::vector<ToolCall>& tool_calls() const { return std::get<std::vector<ToolCall>>(value_); }

 private:
  explicit ProviderReply(std::variant<std::string, std::vector<ToolCall>> value) : value_(std::move(value)) {}
  std::variant<std::string, std::vector<ToolCall>> value_;
};

// Token counts reported by one response; 0 for a count it does not report.
struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;

  bool operator==(const TokenUsage&) const = default;
};

// A model service client. The calls block until the service has answered.
class Provider {
 public:
  virtual ~Provider() = default;

  // Sends `prompt` as a single user message to `model` and returns the reply text.
  virtual Result<std::string> chat(std::string_view model, std::string_view prompt) = 0;

  // Sends the conversation `messages` to `model`, offering `tools`, and returns the reply.
  virtual Result<ProviderReply> chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                std::span<const ToolDefinition> tools) = 0;
};

// The OpenAI chat-completions JSON object of `message`.
nlohmann::json openai_message_json(const ChatMessage& message);

// The OpenAI "tools" array for `tools`: one {"type": "function", "function": {...}} per tool.
nlohmann::json tool_function_json(std::span<const ToolDefinition> tools);

// Where a response reports its token counts.
enum class UsageFields {
  // "usage" (prompt_tokens, input_tokens or promptTokens; completion_tokens, output_tokens or
  // completionTokens), else "usageMetadata" (promptTokenCount; candidatesTokenCount or
  // responseTokenCount).
  Standard,
  // Google's "usageMetadata" only, where a missing promptTokenCount is read from the first
  // entry of promptTokensDetails.
  GoogleMetadata,
};

// The token counts of a parsed response, read from `fields`, without recording them.
TokenUsage token_usage_of(const nlohmann::json& response, UsageFields fields = UsageFields::Standard);

// Reads the token counts of a parsed response and adds them to the process-wide totals.
TokenUsage read_token_usage(const nlohmann::json& response, UsageFields fields = UsageFields::Standard);

}  // namespace zorv::providers
