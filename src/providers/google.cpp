#include "providers/google.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "providers/json_access.h"
#include "util/text.h"
#include "util/usage.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

namespace {

json request_body(std::span<const ChatMessage> messages, std::span<const ToolDefinition> tools) {
  json contents = json::array();
  std::vector<std::string> system_texts;
  // Google answers tool results by function name, so remember which name each call id had.
  std::map<std::string, std::string, std::less<>> call_names;
  for (const auto& message : messages) {
    const std::string content = message.content.value_or("");
    switch (message.role) {
      case Role::System:
        if (!text::is_blank(content)) system_texts.push_back(content);
        break;
      case Role::User:
        contents.push_back({{"role", "user"}, {"parts", json::array({{{"text", content}}})}});
        break;
      case Role::Assistant: {
        json parts = json::array();
        if (message.content && !text::is_blank(*message.content)) parts.push_back({{"text", *message.content}});
        for (const auto& call : message.tool_calls) {
          call_names[call.id] = call.name;
          parts.push_back(
              {{"functionCall", {{"name", call.name}, {"args", ja::parse_or_empty_object(call.arguments)}}}});
        }
        if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
        break;
      }
      case Role::Tool: {
        const auto it = call_names.find(message.tool_call_id);
        const std::string name = it != call_names.end() ? it->second : "tool";
        json response = {{"name", name}, {"response", {{"content", content}}}};
        contents.push_back({{"role", "user"}, {"parts", json::array({{{"functionResponse", std::move(response)}}})}});
        break;
      }
    }
  }
  json body = {{"contents", std::move(contents)}};
  if (!system_texts.empty()) {
    body["systemInstruction"] = {{"parts", json::array({{{"text", text::join(system_texts, "\n\n")}}})}};
  }
  if (!tools.empty()) {
    json declarations = json::array();
    for (const auto& tool : tools) {
      declarations.push_back({{"name", tool.name},
                              {"description", tool.description},
                              {"parameters", ja::parse_or_empty_object(tool.parameters)}});
    }
    body["tools"] = json::array({{{"functionDeclarations", std::move(declarations)}}});
    body["toolConfig"] = {{"functionCallingConfig", {{"mode", "AUTO"}}}};
  }
  return body;
}

Result<const json*> parts_of(const json& response) {
  const json& parts = ja::member(ja::member(ja::first(ja::member(response, "candidates")), "content"), "parts");
  if (!parts.is_array()) return fail("Google response missing candidates[0].content.parts");
  return &parts;
}

}  // namespace

void record_google_usage(const json& response) {
  const json& metadata = ja::member(response, "usageMetadata");
  std::uint64_t input = 0;
  if (auto n = ja::count_of(ja::member(metadata, "promptTokenCount"))) {
    input = *n;
  } else if (auto d = ja::count_of(ja::member(ja::first(ja::member(metadata, "promptTokensDetails")), "tokenCount"))) {
    input = *d;
  }
  std::uint64_t output = 0;
  if (auto n = ja::count_of(ja::member(metadata, "candidatesTokenCount"))) {
    output = *n;
  } else if (auto r = ja::count_of(ja::member(metadata, "responseTokenCount"))) {
    output = *r;
  }
  usage::record_token_usage(input, output);
}

Result<std::string> google_text_from(const json& response) {
  const auto parts = parts_of(response);
  if (!parts) return std::unexpected(parts.error());
  std::vector<std::string> texts;
  for (const json& part : **parts) {
    if (auto text = ja::string_of(ja::member(part, "text"))) texts.push_back(std::move(*text));
  }
  return text::join(texts, "\n");
}

Result<ProviderReply> google_reply_from(const json& response) {
  const auto parts = parts_of(response);
  if (!parts) return std::unexpected(parts.error());
  std::vector<std::string> texts;
  std::vector<ToolCall> calls;
  std::size_t n = 0;
  for (const json& part : **parts) {
    ++n;
    if (auto text = ja::string_of(ja::member(part, "text"))) texts.push_back(std::move(*text));
    if (part.is_object() && part.contains("functionCall")) {
      const json& call = part.at("functionCall");
      calls.push_back({ja::string_of(ja::member(call, "id")).value_or(fmt::format("function_call_{}", n)),
                       ja::string_of(ja::member(call, "name")).value_or(""), ja::compact(ja::member(call, "args"))});
    }
  }
  if (!calls.empty()) return ProviderReply::calls(std::move(calls));
  return ProviderReply::text(text::join(texts, "\n"));
}

GoogleClient::GoogleClient(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

std::string GoogleClient::request_url(std::string_view model) const {
  std::string url;
  if (base_url_.find("{model}") != std::string::npos) {
    url = base_url_;
    std::size_t pos = 0;
    while ((pos = url.find("{model}", pos)) != std::string::npos) {
      url.replace(pos, 7, model);
      pos += model.size();
    }
  } else {
    std::string_view base = base_url_;
    while (base.ends_with('/')) base.remove_suffix(1);
    url = base.ends_with(":generateContent") ? std::string(base)
                                              : fmt::format("{}/v1beta/models/{}:generateContent", base, model);
  }
  return fmt::format("{}{}key={}", url, url.find('?') != std::string::npos ? '&' : '?', api_key_);
}

Result<json> GoogleClient::send(std::string_view model, std::span<const ChatMessage> messages,
                                std::span<const ToolDefinition> tools) {
  auto response = execute_provider_request(http_, request_url(model), {}, request_body(messages, tools),
                                           ErrorWording::for_api("Google"), UsageReading::ByClient);
  if (response) record_google_usage(*response);
  return response;
}

Result<std::string> GoogleClient::chat(std::string_view model, std::string_view prompt) {
  const ChatMessage messages[] = {ChatMessage::user(std::string(prompt))};
  const auto response = send(model, messages, {});
  if (!response) return std::unexpected(response.error());
  return google_text_from(*response);
}

Result<ProviderReply> GoogleClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                    std::span<const ToolDefinition> tools) {
  const auto response = send(model, messages, tools);
  if (!response) return std::unexpected(response.error());
  return google_reply_from(*response);
}

}  // namespace zorv::providers
