#pragma once

#include <string>

#include "providers/http_client.h"
#include "providers/provider.h"

namespace zorv::providers {

// The text parts of the first candidate of generateContent `response` joined by line feeds;
// fails when the candidate has no parts array.
Result<std::string> google_text_from(const nlohmann::json& response);

// The reply of generateContent `response` to a request with tools: the function calls of the
// first candidate when it has any, else its text parts joined by line feeds.
Result<ProviderReply> google_reply_from(const nlohmann::json& response);

// A client of the Google Gemini generateContent API.
class GoogleClient : public Provider {
 public:
  // `api_key` trimmed and not empty; `base_url` the API root, a full generateContent URL, or a
  // URL holding "{model}".
  GoogleClient(std::string api_key, std::string base_url);

  Result<std::string> chat(std::string_view model, std::string_view prompt) override;
  Result<ProviderReply> chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                        std::span<const ToolDefinition> tools) override;

  // The request URL for `model`, the key included.
  std::string request_url(std::string_view model) const;

 private:
  Result<nlohmann::json> send(std::string_view model, std::span<const ChatMessage> messages,
                              std::span<const ToolDefinition> tools);

  std::string api_key_;
  std::string base_url_;
  HttpClient http_;
};

}  // namespace zorv::providers
