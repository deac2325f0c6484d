/*
 * Sends one provider request and repeats it after a wait while the connection closes before an
 * answer, or while a complete response head carries a busy status. perform_with_retries drives the
 * attempts with the settings, backoff and Retry-After parsing from retry_policy. Between attempts,
 * wait_for_retry shows a countdown.
 */
#include "providers/request_retries.h"

#include <ctime>
#include <thread>

#include "providers/processing_indicator.h"
#include "providers/retry_policy.h"
#include "util/log.h"
#include "util/usage.h"

namespace zorv::providers {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool worth_retrying(const transport::Outcome& outcome) {
  // A busy status counts only once the response head is complete, so a status from a partial head
  // never triggers a retry.
  return outcome.ended_before_answer || (outcome.head_complete && is_busy_status(outcome.status));
}

// Waits out `notice.wait` with the indicator counting down the seconds left. An interrupt ends
// the process from its handler, during the wait as during a request.
void wait_for_retry(const RetryNotice& notice) {
  const auto deadline = std::chrono::steady_clock::now() + notice.wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // This rounds up: with 1500 ms left it shows 2 s, so the count never reads 0 while some wait
    // remains.
    const long long shown = (left.count() + 999) / 1000;
    // A fresh indicator carries each new count. With 1500 ms left the loop sleeps 500 ms, then
    // loops with 1000 ms left and shows 1.
    ProcessingIndicator indicator = start_indicator("[zorv] " + retry_notice_text(notice, shown));
    // Until the shown number of seconds goes down by one.
    std::this_thread::sleep_for(left - seconds(shown - 1));
    stop_indicator(indicator);
  }
}

}  // namespace

RetriedOutcome perform_with_retries(HttpClient& client, const transport::Request& request) {
  const RetrySettings& settings = retry_settings();
  // With max_retries 3 there are 4 attempts, and the last one returns whatever happened.
  const unsigned attempts = settings.max_retries + 1;
  for (unsigned attempt = 1;; ++attempt) {
    ProcessingIndicator indicator = start_indicator();
    transport::Outcome outcome = transport::perform(client, request, [] { usage::record_api_call(); });
    stop_indicator(indicator);
    if (attempt == attempts || !worth_retrying(outcome)) return {std::move(outcome), std::nullopt};

    RetryNotice notice{.status = outcome.ended_before_answer ? 0 : outcome.status,
                       .wait = draw_backoff(attempt),
                       .attempt = attempt + 1,
                       .attempts = attempts};
    // Retry-After is honoured only for a busy status; a connection that closed before an answer,
    // or an unparsable value, keeps the drawn backoff. A wait over the limit stops retrying and is
    // returned as refused_wait.
    if (outcome.retry_after && notice.status != 0) {
      if (const auto asked = parse_retry_after(*outcome.retry_after, std::time(nullptr))) {
        if (*asked > kMaxRetryAfter) return {std::move(outcome), *asked};
        notice.wait = *asked;
      }
    }
    if (settings.on_retry) settings.on_retry(notice);
    log::get("providers")->info("{}", retry_notice_text(notice, (notice.wait.count() + 999) / 1000));
    wait_for_retry(notice);
  }
}

}  // namespace zorv::providers
