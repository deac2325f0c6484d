/*
 * Turns a parsed provider response into either tool calls or one joined text. A caller supplies a
 * ContentReader that extracts a ReplyContent. reply_text and reply_of pass on any error from the
 * request or the reader, and otherwise join the texts or prefer the calls. read_reply_content
 * hands each array item, with its 1-based position, to an item reader that appends texts or calls.
 * read_tool_reply applies this to the first chat-completions choice, and a ToolCallDialect decides
 * call ids, argument form and message text.
 */
#include "providers/reply_content.h"

#include <fmt/format.h>

#include "providers/json_access.h"
#include "util/text.h"

namespace zorv::providers {

using nlohmann::json;
namespace ja = json_access;

std::string ReplyContent::joined_text() const { return text::join(texts, "\n"); }

ProviderReply ReplyContent::reply() const {
  // Calls win over text: a reply carrying both returns only the calls, and its texts are dropped.
  if (!calls.empty()) return ProviderReply::calls(calls);
  return ProviderReply::text(joined_text());
}

Result<std::string> reply_text(const Result<json>& response, ContentReader read) {
  if (!response) return std::unexpected(response.error());
  auto content = read(*response);
  if (!content) return std::unexpected(content.error());
  return content->joined_text();
}

Result<ProviderReply> reply_of(const Result<json>& response, ContentReader read) {
  if (!response) return std::unexpected(response.error());
  auto content = read(*response);
  if (!content) return std::unexpected(content.error());
  return content->reply();
}

ReplyContent read_reply_content(const json& items, const ContentItemReader& read_item) {
  ReplyContent content;
  std::size_t position = 0;
  // The position is incremented before the call, so the first item gets 1 and its made-up id reads
  // "<prefix>_1".
  for (const json& item : items) read_item(item, ++position, content);
  return content;
}

std::string call_id_or(const json& id, std::string_view prefix, std::size_t position) {
  if (auto given = ja::string_of(id)) return std::move(*given);
  // With prefix "call" and position 3, a missing or non-string id becomes "call_3"; with an empty
  // prefix it stays empty.
  return prefix.empty() ? std::string() : fmt::format("{}_{}", prefix, position);
}

namespace {

// The arguments of a chat-completions call as compact JSON: the text parsed (an empty object
// when it is no JSON), or the object itself where the dialect takes one.
std::string call_arguments(const json& arguments, const ToolCallDialect& dialect) {
  if (arguments.is_object() && dialect.object_arguments) return ja::compact(arguments);
  return ja::compact(ja::parse_or_empty_object(ja::string_of(arguments).value_or("{}")));
}

}  // namespace

Result<ProviderReply> read_tool_reply(const json& response, const ToolCallDialect& dialect) {
  const json& choice = ja::first(ja::member(response, "choices"));
  const json& message = ja::member(choice, "message");
  const std::string finish = ja::string_of(ja::member(choice, "finish_reason")).value_or("stop");
  const json& calls = ja::member(message, "tool_calls");
  // A finish_reason of "tool_calls" counts even without a call list, so the next check can report
  // the dialect's missing-calls error instead of returning empty text.
  const bool has_calls = (calls.is_array() && !calls.empty()) || finish == "tool_calls";
  if (!has_calls) return ProviderReply::text(dialect.message_text(message));
  if (!calls.is_array()) return fail(std::string(dialect.missing_calls_error));

  const ReplyContent content = read_reply_content(calls, [&](const json& entry, std::size_t n, ReplyContent& out) {
    const json& function = ja::member(entry, "function");
    out.calls.push_back({call_id_or(ja::member(entry, "id"), dialect.id_prefix, n),
                         ja::string_of(ja::member(function, "name")).value_or(""),
                         call_arguments(ja::member(function, "arguments"), dialect)});
  });
  return ProviderReply::calls(content.calls);
}

}  // namespace zorv::providers
