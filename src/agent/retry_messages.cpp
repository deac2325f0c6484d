/*
 * Holds the fixed nudge texts and fills them in. failure_summary numbers failed calls from 1 and
 * adds the missing-command hint when any failure mentions "not found" in any case. The retry
 * messages quote the last reply through fmt placeholders. cut_to_chars counts characters with
 * utf8::decode_next rather than bytes.
 */
#include "agent/retry_messages.h"

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace zorv::agent {

namespace {

constexpr std::string_view kFailureSummaryHead =
    "[Tool execution update]\n"
    "One or more tool calls failed. Do not stop yet.\n"
    "Try alternative tools or approaches and continue until the original request is fulfilled or the iteration "
    "limit is reached.\n"
    "Failed calls:";
constexpr std::string_view kMissingCommandHint =
    "\nHint: if a shell command is missing, do NOT end the loop. Use `web_search` for discovery and `web_fetch` to "
    "verify details, then continue.";
constexpr std::string_view kFailRetry =
    "[Retry required]\n"
    "Your last reply used `state: \"fail\"`, but this task may still be recoverable.\n"
    "Try another tool/source strategy now (for web tasks: choose a different result URL or reduce "
    "`web_fetch.max_chars`). Use `state: \"proceeding\"` while continuing.\n"
    "Only return `state: \"fail\"` after alternative attempts are exhausted.\n"
    "Retry budget: {}/{}.\n"
    "Last reply:\n"
    "{}";
constexpr std::string_view kProceedingRetry =
    "[Retry required]\n"
    "You reported `failed_but_need_further_steps`.\n"
    "Continue executing additional steps/tools to fulfill the original request. Do not stop yet.";
constexpr std::string_view kNoStateRetry =
    "[Retry required]\n"
    "Some previous tool calls failed and your last reply did not complete the request. Continue trying with "
    "alternative tools/sources.\n"
    "Last reply:\n"
    "{}";

constexpr std::size_t kFailureChars = 280;
constexpr std::size_t kReplyChars = 500;

}  // namespace

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  // For example, "héllo" with max_chars 2 stops after "h" and the two-byte "é", giving "hé...".
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) utf8::decode_next(text, pos);
  // Text of exactly max_chars characters comes back unchanged with no "...". A max_chars of 0 on
  // non-empty text gives "..." alone.
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "...";
}

std::string failure_summary(std::span<const FailedCall> failures) {
  std::string message(kFailureSummaryHead);
  bool missing = false;
  std::size_t number = 0;
  for (const auto& failed : failures) {
    message += fmt::format("\n{}. {}: {}", ++number, failed.tool_name, cut_to_chars(failed.failure, kFailureChars));
    // Lowercasing lets "Not Found" or "NOT FOUND" trigger the hint too, from any tool's failure.
    missing = missing || text::to_lower_ascii(failed.failure).find("not found") != std::string::npos;
  }
  if (missing) message += kMissingCommandHint;
  return message;
}

std::string fail_retry_message(std::uint32_t retries, std::uint32_t budget, std::string_view reply) {
  // fmt::runtime skips compile-time checking of the template. The reply is an argument, so braces
  // in it are not read as placeholders.
  return fmt::format(fmt::runtime(kFailRetry), retries, budget, cut_to_chars(reply, kReplyChars));
}

std::string_view proceeding_retry_message() { return kProceedingRetry; }

std::string no_state_retry_message(std::string_view reply) {
  return fmt::format(fmt::runtime(kNoStateRetry), cut_to_chars(reply, kReplyChars));
}

}  // namespace zorv::agent
