#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::providers {

// The longest wait between two attempts that zorv picks itself.
inline constexpr std::chrono::seconds kMaxBackoff{30};
// The longest Retry-After a service may ask for; a longer one ends the request at once.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// One request about to be tried again.
struct RetryNotice {
  int status = 0;  // the busy status; 0 when the connection ended before any answer
  std::chrono::milliseconds wait{0};
  unsigned attempt = 0;   // the attempt that follows the wait, counting the first as 1
  unsigned attempts = 0;  // the most attempts there will be
};

// How provider requests are retried in this process.
struct RetrySettings {
  unsigned max_retries = 0;
  // Told about every retry before its wait begins.
  std::function<void(const RetryNotice&)> on_retry;
};

// Sets how provider requests are retried from now on (no retries until it is called).
void set_retry_settings(RetrySettings settings);

// The settings `set_retry_settings` gave.
const RetrySettings& retry_settings();

// True for the statuses a busy or briefly failing service answers with.
bool is_busy_status(int status);

// The wait a Retry-After `value` asks for, read at `now`: whole seconds or an HTTP date (a date
// in the past asks for none); nothing when the value is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now);

// The longest wait before retry number `retry` (1 for the first): 1 s, doubled each time,
// at most `kMaxBackoff`. The wait itself is drawn at random up to it.
std::chrono::milliseconds backoff_limit(unsigned retry);

// A random wait from zero to `backoff_limit(retry)`.
std::chrono::milliseconds draw_backoff(unsigned retry);

// The status line of a retry: "Service busy (429); retrying in 4 s, attempt 2 of 4", with the
// wait given as `seconds_left`.
std::string retry_notice_text(const RetryNotice& notice, long long seconds_left);

// The line added to a service's error when its Retry-After of `wait` was too long to honour.
std::string retry_after_too_long_text(std::chrono::seconds wait);

}  // namespace zorv::providers
