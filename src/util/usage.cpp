#include "util/usage.h"

#include <mutex>

namespace zorv::usage {

namespace {

struct Guarded {
  std::mutex mutex;
  UsageTotals totals;
};

Guarded& state() {
  static Guarded guarded;
  return guarded;
}

}  // namespace

void record_api_call() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.totals.api_calls;
}

void record_token_usage(std::uint64_t input, std::uint64_t output) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.totals.input_tokens += input;
  s.totals.output_tokens += output;
}

void reset_usage() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.totals = {};
}

UsageTotals usage_snapshot() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.totals;
}

}  // namespace zorv::usage
