#pragma once

// Reading the texts and tool calls of a reply, shared by the provider clients; internal to the
// provider sources.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/provider.h"

namespace zorv::providers {

// The texts and tool calls of one reply, in service order.
struct ReplyContent {
  std::vector<std::string> texts;
  std::vector<ToolCall> calls;

  // The texts joined with line feeds.
  std::string joined_text() const;
  // The calls when there are any, else the joined text.
  ProviderReply reply() const;
};

// Reads one item of a reply's content list (given its 1-based position) into `content`.
using ContentItemReader = std::function<void(const nlohmann::json& item, std::size_t position, ReplyContent& content)>;

// Reads the content of a parsed response, or says why it has none.
using ContentReader = Result<ReplyContent> (*)(const nlohmann::json& response);

// The joined text of `response` as `read` finds it; errors pass through.
Result<std::string> reply_text(const Result<nlohmann::json>& response, ContentReader read);

// The reply (calls, else text) of `response` as `read` finds it; errors pass through.
Result<ProviderReply> reply_of(const Result<nlohmann::json>& response, ContentReader read);

// Reads every item of the array `items` with `read_item`.
ReplyContent read_reply_content(const nlohmann::json& items, const ContentItemReader& read_item);

// The string `id`, or "<prefix>_<position>" when the service gave none.
std::string call_id_or(const nlohmann::json& id, std::string_view prefix, std::size_t position);

// How the chat-completions dialects (OpenAI-compatible, Poe) differ in reading a tool reply.
struct ToolCallDialect {
  // The error when the reply says it makes calls but has no call list.
  std::string_view missing_calls_error;
  // The prefix of made-up call ids; empty when a missing id stays empty.
  std::string_view id_prefix;
  // Whether arguments given as a JSON object (not as text) are taken.
  bool object_arguments = false;
  // The text of a message without calls.
  std::string (*message_text)(const nlohmann::json& message) = nullptr;
};

// The reply of a chat-completions `response` to a request that offered tools.
Result<ProviderReply> read_tool_reply(const nlohmann::json& response, const ToolCallDialect& dialect);

}  // namespace zorv::providers
