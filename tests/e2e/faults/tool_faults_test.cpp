// Tool requests that go wrong on the way: the built binary runs http_get, http_request,
// web_fetch and web_search for a scripted model against a faulty far end; the model gets each
// tool's specified result or error, the run goes on, the tool requests are not counted as API
// calls, and no process is left behind. (A server that never answers is the time-limit test of
// the HTTP tools.)

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "e2e/faults/faulty_endpoints.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using nlohmann::json;

// What one tool call gives the model: an exact text, or an error whose message starts with a
// given text and goes on with a cause on the same line.
struct ToolOutcome {
  std::string text;
  bool is_error_prefix = false;
};

ToolOutcome exactly(std::string text) { return {std::move(text), false}; }
ToolOutcome error_starting(const std::string& text) { return {"[Tool call failed] Error: " + text, true}; }

struct ToolCase {
  FaultCase fault;
  ToolOutcome get, request, fetch, search;
};

const std::string kPage = "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>";
const std::string kTruncatedJson = R"({"Abstract":"Zorv is)";

FaultyReply whole(int status, const std::string& content_type, const std::string& body) {
  return {response_head(status, fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", content_type, body.size())) +
          body};
}

FaultyReply broken_body(int status, ConnectionEnd end) {
  return {response_head(status, "Content-Type: text/html\r\nContent-Length: 300\r\n") + "<html><body>Par", end};
}

class ToolFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    adopt_orphans();
    certificates_ = new FaultCertificates();
  }
  static void TearDownTestSuite() { delete certificates_; }

  void check(const std::vector<ToolCase>& cases) {
    for (const auto& c : cases) check_one(c);
  }

  void check_one(const ToolCase& c) {
    SCOPED_TRACE(c.fault.name);
    const FaultyEndpoints endpoints(*certificates_, c.fault);
    // A certificate can only be wrong over TLS.
    const std::string page_server =
        c.fault.fault == Fault::WrongCertificate ? endpoints.tls_url() : endpoints.plain_url();
    ScriptedModel model;
    model.script({calls({{"get", "http_get", {{"url", page_server + "/page"}}},
                         {"request", "http_request",
                          {{"url", endpoints.tls_url() + "/api"}, {"method", "POST"}, {"body", "ping"}}},
                         {"fetch", "web_fetch", {{"url", page_server + "/doc"}}},
                         {"search", "web_search", {{"query", "zorv"}}}}),
                  say(R"({"state":"success","output":"done"})")});
    ZorvHome home;
    home.write(".config/zorv/config.toml",
               fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                           "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                           "default_model = \"m\"\nprovider_base_url = \"{}/v1\"\n",
                           model.base_url()));
    RunSpec invocation;
    invocation.args = {"--bill", "--yes", "look it up"};
    invocation.env = endpoints.environment();
    invocation.env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    invocation.env["CI"] = "1";
    const ProcessResult result = home.run(invocation);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "done\n\n=== Billing Summary ===\nAPI calls: 2\nInput tokens: 20\nOutput tokens: 6\n");
    ASSERT_EQ(model.requests().size(), 2u) << result.err;
    const json messages = model.request(1)["messages"];
    expect_result(messages, "get", c.get);
    expect_result(messages, "request", c.request);
    expect_result(messages, "fetch", c.fetch);
    expect_result(messages, "search", c.search);
    EXPECT_TRUE(children_still_running().empty());
    kill_and_reap_children();
  }

  static void expect_result(const json& messages, const std::string& id, const ToolOutcome& expected) {
    std::string got = "<no result>";
    for (const auto& message : messages) {
      if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) {
        got = message.value("content", "");
      }
    }
    if (!expected.is_error_prefix) {
      EXPECT_EQ(got, expected.text) << id;
      return;
    }
    EXPECT_TRUE(got.starts_with(expected.text)) << id << ": " << got;
    const std::string cause = got.substr(std::min(got.size(), expected.text.size()));
    EXPECT_FALSE(cause.empty()) << id << ": " << got;
    EXPECT_EQ(cause.find('\n'), std::string::npos) << id << ": " << got;
  }

  static FaultCertificates* certificates_;
};
FaultCertificates* ToolFaults::certificates_ = nullptr;

// No response arrives: each tool fails with its label and the transport error.
TEST_F(ToolFaults, NoResponse) {
  const ToolOutcome get = error_starting("HTTP request failed: ");
  const ToolOutcome fetch = error_starting("Web fetch failed: ");
  const ToolOutcome search = error_starting("Web search failed: ");
  check({
      {{"connection refused", Fault::Refused, {}}, get, get, fetch, search},
      {{"reset in the middle of the head", Fault::Reply, {"HTTP/1.1 200 OK\r\nContent-Ty", ConnectionEnd::Reset}},
       get, get, fetch, search},
      {{"wrong certificate", Fault::WrongCertificate, whole(200, "text/plain", "fine")}, get, get, fetch, search},
      {{"unreachable proxy", Fault::UnreachableProxy, whole(200, "text/plain", "fine")}, get, get, fetch, search},
  });
}

// The head arrives and the body breaks off: the body cannot be read, except that web search
// decides on an error status before reading it.
TEST_F(ToolFaults, BodyBreaksOff) {
  const ToolOutcome unreadable = error_starting("Failed to read response body: ");
  check({
      {{"reset in the middle of the body", Fault::Reply, broken_body(200, ConnectionEnd::Reset)}, unreadable,
       unreadable, unreadable, unreadable},
      {{"body cut short of its Content-Length", Fault::Reply, broken_body(200, ConnectionEnd::Close)}, unreadable,
       unreadable, unreadable, unreadable},
      {{"error status, body reset", Fault::Reply, broken_body(502, ConnectionEnd::Reset)}, unreadable, unreadable,
       unreadable, exactly("[Tool call failed] Error: Web search failed: HTTP 502 Bad Gateway")},
  });
}

// A whole response the tools pass on as it is, apart from web search, which needs JSON.
TEST_F(ToolFaults, UnusableBody) {
  const ToolOutcome invalid_json = error_starting("Invalid response JSON: ");
  check({
      {{"502 with an HTML page", Fault::Reply, whole(502, "text/html", kPage)},
       exactly("HTTP 502 Bad Gateway\n" + kPage),
       exactly("HTTP 502 Bad Gateway\nStatus: 502\n\nResponse Body:\n" + kPage),
       exactly("502 Bad Gateway\nBad Gateway"),
       exactly("[Tool call failed] Error: Web search failed: HTTP 502 Bad Gateway")},
      {{"200 with an HTML page", Fault::Reply, whole(200, "text/html", kPage)},
       exactly(kPage),
       exactly("Status: 200\n\nResponse Body:\n" + kPage),
       exactly("502 Bad Gateway\nBad Gateway"),
       invalid_json},
      {{"200 with truncated JSON", Fault::Reply, whole(200, "application/json", kTruncatedJson)},
       exactly(kTruncatedJson),
       exactly("Status: 200\n\nResponse Body:\n" + kTruncatedJson),
       exactly(kTruncatedJson),
       invalid_json},
  });
}

}  // namespace
}  // namespace zorv::test
