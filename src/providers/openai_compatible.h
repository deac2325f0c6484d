#pragma once

#include <optional>
#include <string>

#include "providers/http_client.h"
#include "providers/json_body.h"
#include "providers/provider.h"

namespace zorv::providers {

// A client of the OpenAI chat-completions protocol (OpenAI and the compatible services).
class OpenAiCompatibleClient : public Provider {
 public:
  // `name` is the canonical provider name used in error texts; `endpoint` the full URL ending
  // in "/chat/completions"; `api_key` trimmed, absent when there is none.
  OpenAiCompatibleClient(std::string name, std::string endpoint, std::optional<std::string> api_key);

  Result<std::string> chat(std::string_view model, std::string_view prompt) override;
  Result<ProviderReply> chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                        std::span<const ToolDefinition> tools) override;

  const std::string& name() const { return name_; }
  const std::string& endpoint() const { return endpoint_; }
  bool has_api_key() const { return api_key_.has_value(); }

 private:
  Result<nlohmann::json> send(JsonBody body);

  std::string name_;
  std::string endpoint_;
  std::optional<std::string> api_key_;
  HttpClient http_;
};

}  // namespace zorv::providers
