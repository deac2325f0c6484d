#include "providers/google.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "providers/http_text.h"
#include "providers/json_access.h"
#include "providers/reply_content.h"
#include "util/text.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

namespace {

json request_body(std::span<const ChatMessage> messages, std::span<const ToolDefinition> tools) {
  json contents = json::array();
  std::vector<std::string> system_texts;
  // Google answers tool results by function name, so remember which name each call id had.
  std::map<std::string, std::string, std::less<>> call_names;
  std::optional<Role> previous_role;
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
        json part = {{"functionCall", {{"name", call.name}, {"args", ja::parse_or_empty_object(call.arguments)}}}};
        // A call made while thinking is refused back without the signature it came with.
        if (!call.signature.empty()) part["thoughtSignature"] = call.signature;
        parts.push_back(std::move(part));
      }
      if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
      break;
    }
    case Role::Tool: {
      const auto it = call_names.find(message.tool_call_id);
      const std::string name = it != call_names.end() ? it->second : "tool";
      json response = {{"functionResponse", {{"name", name}, {"response", {{"content", content}}}}}};
      // The answers to one batch of calls travel together, as the parts of one content.
      const bool follows_answer = !contents.empty() && previous_role == Role::Tool;
      if (follows_answer) {
        contents.back()["parts"].push_back(std::move(response));
      } else {
        contents.push_back({{"role", "user"}, {"parts", json::array({std::move(response)})}});
      }
      break;
    }
    }
    if (message.role != Role::System) previous_role = message.role;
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

// The texts and function calls of the first candidate's parts.
Result<ReplyContent> reply_content(const json& response) {
  const json& parts = ja::member(ja::member(ja::first(ja::member(response, "candidates")), "content"), "parts");
  if (!parts.is_array()) return fail("Google response missing candidates[0].content.parts");
  return read_reply_content(parts, [](const json& part, std::size_t n, ReplyContent& out) {
    if (auto text = ja::string_of(ja::member(part, "text"))) out.texts.push_back(std::move(*text));
    const json& call = ja::member(part, "functionCall");
    if (part.is_object() && part.contains("functionCall")) {
      out.calls.push_back({call_id_or(ja::member(call, "id"), "function_call", n),
                           ja::string_of(ja::member(call, "name")).value_or(""), ja::compact(ja::member(call, "args")),
                           ja::string_of(ja::member(part, "thoughtSignature")).value_or("")});
    }
  });
}

} // namespace

Result<std::string> google_text_from(const json& response) { return reply_text(response, reply_content); }

Result<ProviderReply> google_reply_from(const json& response) { return reply_of(response, reply_content); }

GoogleClient::GoogleClient(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

std::string GoogleClient::request_url(std::string_view model) const {
  // Whatever the model name holds, it stays one path segment of the URL.
  const std::string segment = escape_path_segment(model);
  std::string url;
  if (base_url_.find("{model}") != std::string::npos) {
    url = base_url_;
    std::size_t pos = 0;
    while ((pos = url.find("{model}", pos)) != std::string::npos) {
      url.replace(pos, 7, segment);
      pos += segment.size();
    }
  } else {
    std::string_view base = base_url_;
    while (base.ends_with('/'))
      base.remove_suffix(1);
    url = base.ends_with(":generateContent") ? std::string(base)
                                             : fmt::format("{}/v1beta/models/{}:generateContent", base, segment);
  }
  return fmt::format("{}{}key={}", url, url.find('?') != std::string::npos ? '&' : '?', api_key_);
}

Result<json> GoogleClient::send(std::string_view model, std::span<const ChatMessage> messages,
                                std::span<const ToolDefinition> tools) {
  return execute_provider_request(http_, request_url(model), {}, request_body(messages, tools),
                                  ErrorWording::for_api("Google"), UsageFields::GoogleMetadata);
}

Result<std::string> GoogleClient::chat(std::string_view model, std::string_view prompt) {
  const ChatMessage messages[] = {ChatMessage::user(std::string(prompt))};
  return reply_text(send(model, messages, {}), reply_content);
}

Result<ProviderReply> GoogleClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                    std::span<const ToolDefinition> tools) {
  return reply_of(send(model, messages, tools), reply_content);
}

} // namespace zorv::providers
