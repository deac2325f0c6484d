// A model service that is busy for a while: the built binary tries the request again after a
// wait (the one Retry-After asks for, up to a limit), counts every answered attempt as an API
// call, ends with the last answer's error once the retries are used up, retries nothing a second
// attempt cannot fix, and ends at once on Ctrl+C while it waits.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fault_server.h"
#include "support/process_watch.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The API key passed to every run; each check asserts it never appears in standard error, or in
// the stream output.
constexpr const char* kKey = "sk-busy-key-0042";

// A complete HTTP reply. Content-Length comes from the body, and Connection: close ends each
// attempt's connection. Each extra header must carry its own trailing CRLF, as the cases below do.
FaultyReply answer(int status, const std::string& extra_headers, const std::string& body) {
  return {response_head(status, fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n"
                                            "Connection: close\r\n{}",
                                            body.size(), extra_headers)) +
          body};
}

// The body "overloaded" is what the binary quotes in its error, "openai-compatible API error:
// overloaded".
FaultyReply busy(int status, const std::string& extra_headers = "") {
  return answer(status, extra_headers, "overloaded");
}

// One assistant message, printed as "All good.". The expected billing below still shows zero
// tokens.
const FaultyReply kSuccess =
    answer(200, "", R"({"choices":[{"message":{"role":"assistant","content":"All good."}}]})");

std::string billing(int api_calls) {
  return fmt::format("\n=== Billing Summary ===\nAPI calls: {}\nInput tokens: 0\nOutput tokens: 0\n", api_calls);
}

// One scenario for check(). The 503 case lists a single reply yet expects four requests, so the
// server keeps giving its last reply to later requests.
struct BusyCase {
  std::string name = {};
  std::vector<FaultyReply> replies = {};
  // The profile's max_retries line; the default applies without one.
  std::string max_retries_line = {};
  int status = 0;
  std::string err = {};
  // `err` is only the start of standard error (a transport error follows, worded by libcurl).
  bool err_is_start = false;
  // api_calls counts answered attempts only, while requests counts what the server saw. A reset
  // before any head is a request but not an API call.
  int api_calls = 0;
  int requests = 0;
  // The run takes at least this long (the wait it was asked for).
  milliseconds at_least{0};
  // The user presses Ctrl+C once the wait shows on the terminal.
  bool interrupt = false;
};

class BusyService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { adopt_orphans(); }

  // Writes the global config with an openai-compatible provider at the fault server's /v1 and
  // tools denied. `extra` comes last, so a case can add its max_retries line.
  void configure(const FaultServer& server, const std::string& extra) const {
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = "
                            "\"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = \"m\"\n"
                            "provider_base_url = \"{}/v1\"\ntool_mode = \"deny\"\n{}",
                            server.base_url(), extra));
  }

  void check(const BusyCase& c) {
    SCOPED_TRACE(c.name);
    const FaultServer server(c.replies);
    configure(server, c.max_retries_line);
    const auto start = std::chrono::steady_clock::now();
    // Ctrl+C is only tested on a terminal: the run waits for the retry notice, sends Ctrl+C, and
    // expects exit 130.
    if (c.interrupt) {
      auto env = home_.environment();
      env["ZORV_OPENAI_COMPAT_API_KEY"] = kKey;
      PtySession session(zorv_binary(), {"hello"}, env, home_.home().string());
      ASSERT_TRUE(session.wait_for("Service busy (429); retrying in", seconds(30))) << session.text();
      session.send(keys::kCtrlC);
      EXPECT_EQ(session.wait_exit(seconds(10)), c.status) << session.text();
      // 25 s is below the 30 s Retry-After, so finishing in time proves the wait was cut short.
      EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(25));
    } else {
      RunSpec invocation;
      invocation.args = {"--bill", "hello"};
      invocation.env["ZORV_OPENAI_COMPAT_API_KEY"] = kKey;
      invocation.env["CI"] = "1";
      const ProcessResult result = home_.run(invocation);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, c.status) << result.err;
      // The billing summary is printed whether the run succeeds or fails. The answer text appears
      // only on success.
      EXPECT_EQ(result.out, (c.status == 0 ? "All good.\n" : "") + billing(c.api_calls));
      if (c.err_is_start) {
        EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
      } else {
        EXPECT_EQ(result.err, c.err);
      }
      EXPECT_EQ(result.err.find(kKey), std::string::npos);
    }
    // For example, Retry-After: 1 requires at least 900 ms, a little under the full second to
    // allow for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    EXPECT_EQ(server.requests(), c.requests);
    // The binary must leave no child processes behind; any that remain are then killed so the next
    // case starts clean.
    EXPECT_TRUE(children_still_running().empty());
    kill_and_reap_children();
  }

  ZorvHome home_;
};

// Three statuses and a connection reset before the head are retried. A cut-short head, 400, a wait
// above the 60 s cap and max_retries = 0 end after one request.
TEST_F(BusyService, RetriesWhatAnotherAttemptCanFix) {
  const std::string last_error = "Error: openai-compatible API error: overloaded\n";
  const std::vector<BusyCase> cases = {
      {.name = "429 with Retry-After: 1, then an answer",
       .replies = {busy(429, "Retry-After: 1\r\n"), kSuccess},
       .status = 0,
       .err = "",
       .api_calls = 2,
       .requests = 2,
       .at_least = milliseconds(900)},
      {.name = "503 four times with max_retries = 3",
       .replies = {busy(503)},
       .max_retries_line = "max_retries = 3\n",
       .status = 1,
       .err = last_error,
       .api_calls = 4,
       .requests = 4},
      {.name = "529 with a Retry-After date in the past, then an answer",
       .replies = {busy(529, "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), kSuccess},
       .status = 0,
       .err = "",
       .api_calls = 2,
       .requests = 2},
      {.name = "reset before the head, then an answer",
       .replies = {{"", ConnectionEnd::Reset}, kSuccess},
       .status = 0,
       .err = "",
       .api_calls = 1,
       .requests = 2},
      {.name = "a head cut short is not retried",
       .replies = {{"HTTP/1.1 200 OK\r\nContent-Type: applic", ConnectionEnd::Reset}, kSuccess},
       .status = 1,
       .err = "Error: Failed to send request to 'openai-compatible' provider\n\nCaused by:\n    ",
       .err_is_start = true,
       .api_calls = 0,
       .requests = 1},
      {.name = "400 is not retried",
       .replies = {busy(400), kSuccess},
       .status = 1,
       .err = last_error,
       .api_calls = 1,
       .requests = 1},
      {.name = "Retry-After: 3600 ends the run at once",
       .replies = {busy(429, "Retry-After: 3600\r\n"), kSuccess},
       .status = 1,
       .err = "Error: openai-compatible API error: overloaded\n"
              "The service asked to wait 3600 s before trying again; zorv waits at most 60 s.\n",
       .api_calls = 1,
       .requests = 1},
      {.name = "max_retries = 0 turns retries off",
       .replies = {busy(503), kSuccess},
       .max_retries_line = "max_retries = 0\n",
       .status = 1,
       .err = last_error,
       .api_calls = 1,
       .requests = 1},
      {.name = "Ctrl+C during the wait",
       .replies = {busy(429, "Retry-After: 30\r\n"), kSuccess},
       .status = 130,
       .err = "",
       .api_calls = 1,
       .requests = 1,
       .interrupt = true},
  };
  // Each case gets a new server; the home and its config file are reused and rewritten.
  for (const auto& c : cases) check(c);
}

// A consumer of the stream sees each retry as it happens.
TEST_F(BusyService, RetryIsAnEventOfTheStream) {
  // Retry-After: 0 makes the retry immediate. With max_retries = 2 the event reports 3 attempts (1
  // + 2), and attempt 2 is the one about to be made.
  const FaultServer server({busy(503, "Retry-After: 0\r\n"), kSuccess});
  configure(server, "max_retries = 2\n");
  RunSpec invocation;
  invocation.args = {"--output-format", "stream-json", "hello"};
  invocation.env["ZORV_OPENAI_COMPAT_API_KEY"] = kKey;
  invocation.env["CI"] = "1";
  const ProcessResult result = home_.run(invocation);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<nlohmann::json> retries;
  std::size_t start = 0;
  // The output is one JSON object per line. parse() is called without exceptions, so a bad line
  // becomes a discarded value and fails the assertion.
  for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    auto event = nlohmann::json::parse(result.out.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << result.out;
    if (event["type"] == "retry") retries.push_back(std::move(event));
  }
  ASSERT_EQ(retries.size(), 1U) << result.out;
  EXPECT_EQ(retries[0],
            (nlohmann::json{
                {"version", 1}, {"type", "retry"}, {"status", 503}, {"wait_ms", 0}, {"attempt", 2}, {"attempts", 3}}));
  EXPECT_EQ(result.out.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace zorv::test
