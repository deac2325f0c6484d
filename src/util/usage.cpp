#include "util/usage.h"

#include <atomic>

namespace zorv::usage {

namespace {

// Atomics rather than a lock: the interrupt handlers read the totals for the summary printed
// on Ctrl+C, and a handler must never wait for a lock the interrupted code holds.
std::atomic<std::uint64_t> g_api_calls{0};
std::atomic<std::uint64_t> g_input_tokens{0};
std::atomic<std::uint64_t> g_output_tokens{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace

void record_api_call() { ++g_api_calls; }

void record_token_usage(std::uint64_t input, std::uint64_t output) {
  g_input_tokens += input;
  g_output_tokens += output;
}

void reset_usage() {
  g_api_calls = 0;
  g_input_tokens = 0;
  g_output_tokens = 0;
}

UsageTotals usage_snapshot() { return {g_api_calls.load(), g_input_tokens.load(), g_output_tokens.load()}; }

}  // namespace zorv::usage
