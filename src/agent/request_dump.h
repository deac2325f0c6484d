#pragma once

#include <span>
#include <string>

#include "providers/provider.h"

// The texts the agent loop shows with --detail.
namespace zorv::agent {

// The conversation `messages` as one text: each message under its role tag, trailing white
// space removed.
std::string render_request_dump(std::span<const providers::ChatMessage> messages);

// "Tool calls requested:" and one "- name(arguments) id=…" line per call, or
// "Tool calls requested: none".
std::string render_tool_calls(std::span<const providers::ToolCall> calls);

}  // namespace zorv::agent
