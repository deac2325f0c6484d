/*
 * Renders the conversation and the requested tool calls as plain text for display. Each message
 * becomes a bracketed role tag on its own line, followed by its content. Both renderers trim
 * trailing white space from the finished text.
 */
#include "agent/request_dump.h"

#include <fmt/format.h>

#include "util/text.h"

namespace zorv::agent {

namespace {

using providers::Role;

void append_message(std::string& dump, const providers::ChatMessage& message) {
  // A message without content prints as an empty line under its tag.
  const std::string_view content = message.content ? std::string_view(*message.content) : std::string_view();
  switch (message.role) {
    case Role::System:
      dump += fmt::format("[system]\n{}\n", content);
      break;
    case Role::User:
      dump += fmt::format("[user]\n{}\n", content);
      break;
    case Role::Assistant:
      // An assistant message always gets this tag, even with no calls; its content line appears
      // only when content is present.
      dump += "[assistant_tool_calls]\n";
      if (message.content) dump += fmt::format("{}\n", content);
      for (const auto& call : message.tool_calls) {
        dump += fmt::format("- {}({}) id={}\n", call.name, call.arguments, call.id);
      }
      break;
    case Role::Tool:
      dump += fmt::format("[tool_result]\nid={}\n{}\n", message.tool_call_id, content);
      break;
  }
}

}  // namespace

std::string render_request_dump(std::span<const providers::ChatMessage> messages) {
  std::string dump;
  for (const auto& message : messages) append_message(dump, message);
  return std::string(text::trim_end(dump));
}

std::string render_tool_calls(std::span<const providers::ToolCall> calls) {
  if (calls.empty()) return "Tool calls requested: none";
  std::string text = "Tool calls requested:\n";
  for (const auto& call : calls) text += fmt::format("- {}({}) id={}\n", call.name, call.arguments, call.id);
  return std::string(text::trim_end(text));
}

}  // namespace zorv::agent
