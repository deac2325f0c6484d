#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The fixed user messages with which the agent loop nudges a model to keep going.
namespace zorv::agent {

// One failed call of a tool batch.
struct FailedCall {
  std::string tool_name;
  std::string failure;  // without the "[Tool call failed] " prefix
};

// The "[Tool execution update]" message listing `failures` (each cut to 280 characters), with
// the hint about missing commands when any failure says "not found".
std::string failure_summary(std::span<const FailedCall> failures);

// The retry after a "fail" reply: retry `retries` of `budget`, quoting `reply` (cut to 500
// characters).
std::string fail_retry_message(std::uint32_t retries, std::uint32_t budget, std::string_view reply);

// The retry after a "proceeding" reply that nobody can answer.
std::string_view proceeding_retry_message();

// The retry after a reply without a state while earlier failures are unresolved.
std::string no_state_retry_message(std::string_view reply);

// `text` cut to its first `max_chars` characters followed by "..." when it is longer.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

}  // namespace zorv::agent
