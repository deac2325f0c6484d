// The retry policy as data: which statuses are busy, how a Retry-After reads, and how long
// zorv itself waits.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "providers/retry_policy.h"

namespace zorv::providers {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RetryPolicy, BusyStatuses) {
  for (const int status : {408, 429, 500, 502, 503, 504, 529}) EXPECT_TRUE(is_busy_status(status)) << status;
  for (const int status : {200, 301, 400, 401, 403, 404, 409, 422, 501, 505, 530}) {
    EXPECT_FALSE(is_busy_status(status)) << status;
  }
}

TEST(RetryPolicy, RetryAfterValues) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::time_t now = 784111777;
  const struct {
    std::string value;
    std::optional<seconds> wait;
  } cases[] = {
      {"1", seconds(1)},
      {" 120 ", seconds(120)},
      {"0", seconds(0)},
      {"99999999999999999999", seconds(999'999'999)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},
      {"Sun, 06 Nov 1994 09:49:37 GMT", seconds(3600)},
      {"Sat, 05 Nov 1994 08:49:37 GMT", seconds(0)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT trailing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, now), c.wait) << "'" << c.value << "'";
}

TEST(RetryPolicy, BackoffDoublesUpToThirtySeconds) {
  EXPECT_EQ(backoff_limit(1), seconds(1));
  EXPECT_EQ(backoff_limit(2), seconds(2));
  EXPECT_EQ(backoff_limit(3), seconds(4));
  EXPECT_EQ(backoff_limit(5), seconds(16));
  EXPECT_EQ(backoff_limit(6), seconds(30));
  EXPECT_EQ(backoff_limit(1000), seconds(30));
  for (unsigned retry = 1; retry <= 8; ++retry) {
    for (int draw = 0; draw < 50; ++draw) {
      const milliseconds wait = draw_backoff(retry);
      EXPECT_GE(wait.count(), 0);
      EXPECT_LE(wait, backoff_limit(retry));
    }
  }
}

}  // namespace
}  // namespace zorv::providers
