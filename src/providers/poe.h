#pragma once

#include <string>

#include "providers/http_client.h"
#include "providers/json_body.h"
#include "providers/provider.h"

namespace zorv::providers {

// The message text of Poe chat-completions `response`; fails when it has none.
Result<std::string> poe_text_from(const nlohmann::json& response);

// The reply of Poe chat-completions `response` to a request with tools: the tool calls of the
// first choice (arguments read only as text) when it has any or finishes with "tool_calls",
// else its text.
Result<ProviderReply> poe_reply_from(const nlohmann::json& response);

// A client of Poe's chat-completions endpoint, which is fixed.
class PoeClient : public Provider {
 public:
  // `api_key` is sent exactly as given.
  explicit PoeClient(std::string api_key);

  Result<std::string> chat(std::string_view model, std::string_view prompt) override;
  Result<ProviderReply> chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                        std::span<const ToolDefinition> tools) override;

  // The endpoint every request goes to.
  static const std::string& endpoint();

 private:
  Result<nlohmann::json> send(JsonBody body);

  std::string api_key_;
  HttpClient http_;
};

}  // namespace zorv::providers
