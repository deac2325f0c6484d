/*
 * Sends chat conversations to the generateContent API and reads back texts and function calls.
 * `request_body` writes the request JSON piece by piece into a `JsonBody`. It maps user and tool
 * messages to "user" contents, assistant messages to "model" contents, and system messages to a
 * trailing `systemInstruction`. `send` posts that body to `request_url`, which carries the key as
 * a query parameter. `reply_content` takes the first candidate's parts apart for `reply_text` and
 * `reply_of`. Thought signatures read from replies are kept on the calls, so the next request can
 * send them back unchanged.
 */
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

// The JSON is written by hand in this key order: contents, then systemInstruction, then toolConfig
// and tools. Every comma and bracket must therefore match the flags `first` and `answers_open`.
JsonBody request_body(std::span<const ChatMessage> messages, std::span<const ToolDefinition> tools) {
  JsonBody body;
  body.raw(R"({"contents":[)");
  std::vector<std::string_view> system_texts;
  // Google answers tool results by function name, so remember which name each call id had.
  std::map<std::string, std::string, std::less<>> call_names;
  bool first = true;
  // The answers to one batch of calls travel together, as the parts of one content, kept open
  // while answers follow one another.
  bool answers_open = false;
  // Closes any open batch of tool answers before starting the next content. After the first
  // content, it also writes the separating comma.
  const auto begin_content = [&] {
    if (answers_open) body.raw(R"(],"role":"user"})");
    answers_open = false;
    body.raw(first ? R"({"parts":[)" : R"(,{"parts":[)");
    first = false;
  };
  for (const auto& message : messages) {
    const std::string_view content = message.content ? std::string_view(*message.content) : std::string_view();
    switch (message.role) {
    // Blank system messages are dropped. The others are joined by a blank line and sent after the
    // contents.
    case Role::System:
      if (!text::is_blank(content)) system_texts.push_back(content);
      break;
    case Role::User:
      begin_content();
      // A user message without content is sent with an empty text.
      body.raw(R"({"text":)").string(content).raw(R"(}],"role":"user"})");
      break;
    case Role::Assistant: {
      const bool has_text = message.content && !text::is_blank(*message.content);
      // An assistant turn with neither text nor calls is skipped, so no content with an empty
      // parts array is written.
      if (!has_text && message.tool_calls.empty()) break;
      begin_content();
      bool first_part = true;
      if (has_text) {
        body.raw(R"({"text":)").string(content).raw("}");
        first_part = false;
      }
      for (const auto& call : message.tool_calls) {
        // Records each call's name so later tool messages can be answered by name. A repeated id
        // keeps the last name.
        call_names[call.id] = call.name;
        body.raw(first_part ? R"({"functionCall":{"args":)" : R"(,{"functionCall":{"args":)");
        first_part = false;
        body.value(ja::parse_or_empty_object(call.arguments)).raw(R"(,"name":)").string(call.name).raw("}");
        // A call made while thinking is refused back without the signature it came with.
        if (!call.signature.empty()) body.raw(R"(,"thoughtSignature":)").string(call.signature);
        body.raw("}");
      }
      body.raw(R"(],"role":"model"})");
      break;
    }
    case Role::Tool: {
      const auto it = call_names.find(message.tool_call_id);
      // A tool result whose id matches no earlier call is sent under the name "tool".
      const std::string_view name = it != call_names.end() ? std::string_view(it->second) : "tool";
      // Consecutive tool messages become parts of one user content. For example, two results after
      // a two-call assistant turn form one content with two functionResponse parts, and any
      // following user or assistant message closes it.
      if (answers_open) {
        body.raw(",");
      } else {
        begin_content();
        answers_open = true;
      }
      body.raw(R"({"functionResponse":{"name":)").string(name).raw(R"(,"response":{"content":)").string(content);
      body.raw("}}}");
      break;
    }
    }
  }
  // Tool answers that end the conversation are still open here and must be closed before the
  // contents array ends.
  if (answers_open) body.raw(R"(],"role":"user"})");
  body.raw("]");
  if (!system_texts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < system_texts.size(); ++i) {
      if (i > 0) joined += "\n\n";
      joined += system_texts[i];
    }
    body.raw(R"(,"systemInstruction":{"parts":[{"text":)").string(joined).raw("}]}");
  }
  if (!tools.empty()) {
    json declarations = json::array();
    for (const auto& tool : tools) {
      declarations.push_back({{"name", tool.name},
                              {"description", tool.description},
                              {"parameters", ja::parse_or_empty_object(tool.parameters)}});
    }
    // Function calling runs in AUTO mode. All tools go into one entry holding every declaration.
    body.raw(R"(,"toolConfig":{"functionCallingConfig":{"mode":"AUTO"}},"tools":)");
    body.value(json::array({{{"functionDeclarations", std::move(declarations)}}}));
  }
  return std::move(body.raw("}"));
}

// The texts and function calls of the first candidate's parts.
Result<ReplyContent> reply_content(const json& response) {
  // Walks candidates[0].content.parts. Only the end of the path is checked, and anything that is
  // not an array fails.
  const json& parts = ja::member(ja::member(ja::first(ja::member(response, "candidates")), "content"), "parts");
  if (!parts.is_array()) return fail("Google response missing candidates[0].content.parts");
  return read_reply_content(parts, [](const json& part, std::size_t n, ReplyContent& out) {
    if (auto text = ja::string_of(ja::member(part, "text"))) out.texts.push_back(std::move(*text));
    const json& call = ja::member(part, "functionCall");
    // A part counts as a call only when it has a functionCall key. Its id comes from `call_id_or`
    // with the prefix "function_call" and the part index `n`.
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
      // The literal 7 is the length of "{model}". `pos` moves past the inserted segment so the
      // next search starts after it.
      url.replace(pos, 7, segment);
      pos += segment.size();
    }
  } else {
    std::string_view base = base_url_;
    while (base.ends_with('/'))
      base.remove_suffix(1);
    // A base that already names the generateContent method is used as is, apart from its trailing
    // slashes.
    url = base.ends_with(":generateContent") ? std::string(base)
                                             : fmt::format("{}/v1beta/models/{}:generateContent", base, segment);
  }
  // Uses "&" when the URL already has a query, so "…:generateContent?alt=x" becomes
  // "…?alt=x&key=K".
  return fmt::format("{}{}key={}", url, url.find('?') != std::string::npos ? '&' : '?', api_key_);
}

Result<json> GoogleClient::send(std::string_view model, std::span<const ChatMessage> messages,
                                std::span<const ToolDefinition> tools) {
  JsonBody body = request_body(messages, tools);
  // No extra headers are sent, because the key travels in the URL. Token counts are read as
  // GoogleMetadata.
  return execute_provider_request(http_, request_url(model), {}, body, ErrorWording::for_api("Google"),
                                  UsageFields::GoogleMetadata);
}

Result<std::string> GoogleClient::chat(std::string_view model, std::string_view prompt) {
  // A plain chat is one user message with no tools.
  const ChatMessage messages[] = {ChatMessage::user(std::string(prompt))};
  return reply_text(send(model, messages, {}), reply_content);
}

Result<ProviderReply> GoogleClient::chat_with_tools(std::string_view model, std::span<const ChatMessage> messages,
                                                    std::span<const ToolDefinition> tools) {
  return reply_of(send(model, messages, tools), reply_content);
}

} // namespace zorv::providers
