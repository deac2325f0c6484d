#pragma once

// The chat-completions request bodies and reply text shared by the OpenAI-compatible and Poe
// clients; internal to the provider sources.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/json_body.h"
#include "providers/provider.h"

namespace zorv::providers {

// {"model": model, "messages": [{"role": "user", "content": prompt}]}.
JsonBody openai_chat_body(std::string_view model, std::string_view prompt);

// "model", the converted "messages" and, only when `tools` is not empty, "tools". The body
// refers to the texts of `messages`.
JsonBody openai_tools_body(std::string_view model, std::span<const ChatMessage> messages,
                                 std::span<const ToolDefinition> tools);

// The text of a chat-completions message: its string content, or the "text" of each text part
// of a parts array joined with line feeds, or the empty text.
std::string openai_message_text(const nlohmann::json& message);

// The reply of chat-completions `response` to a request with tools: the tool calls of the first
// choice when it has any or finishes with "tool_calls", else the text of its message.
Result<ProviderReply> openai_reply_from(const nlohmann::json& response);

}  // namespace zorv::providers
