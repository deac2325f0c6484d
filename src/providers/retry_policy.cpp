#include "providers/retry_policy.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "util/text.h"

namespace zorv::providers {

namespace {

RetrySettings& settings() {
  static RetrySettings current;
  return current;
}

// 408 and 504 are timeouts on the way, 429 and 529 say "too busy", and 500, 502 and 503 are
// mostly a service restarting or overloaded for a moment.
constexpr int kBusyStatuses[] = {408, 429, 500, 502, 503, 504, 529};

}  // namespace

void set_retry_settings(RetrySettings value) { settings() = std::move(value); }

const RetrySettings& retry_settings() { return settings(); }

bool is_busy_status(int status) { return std::ranges::find(kBusyStatuses, status) != std::end(kBusyStatuses); }

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now) {
  value = text::trim(value);
  if (value.empty()) return std::nullopt;
  if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past a day is as good as forever; the cap keeps the number from overflowing.
    if (value.size() > 9) return std::chrono::seconds(999'999'999);
    return std::chrono::seconds(std::stoll(std::string(value)));
  }
  // The one date form HTTP senders must use: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::tm parts{};
  const std::string text(value);
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const std::time_t when = ::timegm(&parts);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::seconds(std::max<std::time_t>(when - now, 0));
}

std::chrono::milliseconds backoff_limit(unsigned retry) {
  const unsigned doublings = std::min(retry == 0 ? 0U : retry - 1, 16U);
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(1) * (1LL << doublings), kMaxBackoff);
}

std::chrono::milliseconds draw_backoff(unsigned retry) {
  // "Full jitter": clients that failed together do not come back together.
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<long long> wait(0, backoff_limit(retry).count());
  return std::chrono::milliseconds(wait(generator));
}

std::string retry_notice_text(const RetryNotice& notice, long long seconds_left) {
  const std::string why = notice.status == 0 ? std::string("Connection closed before an answer")
                                             : fmt::format("Service busy ({})", notice.status);
  return fmt::format("{}; retrying in {} s, attempt {} of {}", why, seconds_left, notice.attempt, notice.attempts);
}

std::string retry_after_too_long_text(std::chrono::seconds wait) {
  return fmt::format("The service asked to wait {} s before trying again; zorv waits at most {} s.", wait.count(),
                     kMaxRetryAfter.count());
}

}  // namespace zorv::providers
