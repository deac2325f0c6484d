#pragma once

#include <cstdint>

namespace zorv::usage {

// What the provider requests of this process have used so far.
struct UsageTotals {
  std::uint64_t api_calls = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// Counts one request sent to a provider whose response has begun to arrive.
void record_api_call();
// Adds the prompt-side and completion-side token counts of one response.
void record_token_usage(std::uint64_t input, std::uint64_t output);
// Sets every total back to zero.
void reset_usage();
// A copy of the totals. Async-signal-safe.
UsageTotals usage_snapshot();

}  // namespace zorv::usage
