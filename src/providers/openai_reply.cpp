/*
 * Builds chat-completions request bodies as JsonBody text by hand and reads message text back from
 * a reply. Each object's keys are written in ascending order, matching openai_message_json and
 * compact. String values go through JsonBody::string, so long message contents are referenced
 * rather than copied and must outlive the returned body. The tools array is the only part built as
 * a JSON value and appended compact.
 */
#include "providers/openai_reply.h"

#include "providers/json_access.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

JsonBody openai_chat_body(std::string_view model, std::string_view prompt) {
  JsonBody body;
  body.raw(R"({"messages":[{"content":)").string(prompt).raw(R"(,"role":"user"}],"model":)").string(model);
  // raw returns a reference, so std::move is needed to move the body out instead of copying it.
  return std::move(body.raw("}"));
}

namespace {

// The message as `openai_message_json` has it, keys in ascending order.
void write_message(JsonBody& body, const ChatMessage& message) {
  // An absent content is written as the empty string for every role but the assistant.
  const std::string_view content = message.content ? std::string_view(*message.content) : std::string_view();
  body.raw(R"({"content":)");
  switch (message.role) {
  case Role::System:
    body.string(content).raw(R"(,"role":"system"})");
    return;
  case Role::User:
    body.string(content).raw(R"(,"role":"user"})");
    return;
  case Role::Tool:
    body.string(content).raw(R"(,"role":"tool","tool_call_id":)").string(message.tool_call_id).raw("}");
    return;
  case Role::Assistant: {
    // An assistant message without text sends content null, as openai_message_json does.
    if (message.content) {
      body.string(content);
    } else {
      body.raw("null");
    }
    // tool_calls is always written, as an empty array when the message made no calls.
    body.raw(R"(,"role":"assistant","tool_calls":[)");
    bool first = true;
    for (const auto& call : message.tool_calls) {
      // The arguments travel as a JSON string holding the compact text, not as an object.
      body.raw(first ? R"({"function":{"arguments":)" : R"(,{"function":{"arguments":)");
      first = false;
      // Keys stay in ascending order: arguments and name inside function, then id and type.
      body.string(call.arguments).raw(R"(,"name":)").string(call.name).raw(R"(},"id":)").string(call.id);
      body.raw(R"(,"type":)").string(call.type).raw("}");
    }
    body.raw("]}");
    return;
  }
  }
}

} // namespace

JsonBody openai_tools_body(std::string_view model, std::span<const ChatMessage> messages,
                           std::span<const ToolDefinition> tools) {
  JsonBody body;
  body.raw(R"({"messages":[)");
  bool first = true;
  for (const auto& message : messages) {
    if (!first) body.raw(",");
    first = false;
    write_message(body, message);
  }
  body.raw(R"(],"model":)").string(model);
  // When there are no tools, the key is left out entirely rather than sent as an empty array.
  if (!tools.empty()) body.raw(R"(,"tools":)").value(tool_function_json(tools));
  return std::move(body.raw("}"));
}

std::string openai_message_text(const json& message) {
  const json& content = ja::member(message, "content");
  if (content.is_string()) return content.get<std::string>();
  // Content that is neither string nor array, including null or a missing member, gives the empty
  // text.
  if (!content.is_array()) return {};
  std::string text;
  bool first = true;
  for (const json& part : content) {
    const auto part_text = ja::string_of(ja::member(part, "text"));
    // Parts without a string text are skipped and add no separator: texts "a", none, "b" give
    // "a\nb".
    if (!part_text) continue;
    if (!first) text += '\n';
    text += *part_text;
    first = false;
  }
  return text;
}

} // namespace zorv::providers
