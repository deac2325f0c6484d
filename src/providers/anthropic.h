#pragma once

#include <string>

#include "providers/http_client.h"
#include "providers/provider.h"

namespace zorv::providers {

// The text blocks of Messages `response` joined by line feeds; fails without a content array.
Result<std::string> anthropic_text_from(const nlohmann::json& response);

// The reply of Messages `response` to a request with tools: its tool_use blocks when it has any,
// else its text blocks joined by line feeds; fails without a content array.
Result<ProviderReply> anthropic_reply_from(const nlohmann::json& response);

// A client of the Anthropic Messages API.
class AnthropicClient : public Provider {
 public:
  // `api_key` trimmed and not empty; `endpoint` the full Messages URL.
  AnthropicClient(std::string api_key, std::string endpoint);

  Result<std::string> chat(std::string_view model, std::string_view prompt) override;
  Result<ProviderReply> chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                        std::span<const ToolDefinition> tools) override;

  const std::string& endpoint() const { return endpoint_; }

 private:
  Result<nlohmann::json> send(std::string_view model, std::span<const ChatMessage> messages,
                              std::span<const ToolDefinition> tools);

  std::string api_key_;
  std::string endpoint_;
  HttpClient http_;
};

}  // namespace zorv::providers
