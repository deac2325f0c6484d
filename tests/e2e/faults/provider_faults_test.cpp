// Provider requests that go wrong on the way: for each of the four client families, the built
// binary ends with the client's message for the fault, counts the call only once a response
// head has arrived (checked with --bill), sends the request once, and leaves no process behind.
// Retries are off here; the busy-service tests cover them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/faults/faulty_endpoints.h"
#include "support/process_watch.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

constexpr const char* kKey = "sk-fault-key-0042";

// One client family and the three ways it words a failed request.
struct Family {
  std::string provider;
  std::string key_variable;
  std::string send_failure;
  std::string status_prefix;
  std::string parse_failure;
  // Appended to the server's URL for `provider_base_url`; nothing when the endpoint is fixed.
  std::optional<std::string> base_path;
};

const Family kFamilies[] = {
    {"openai-compatible", "ZORV_OPENAI_COMPAT_API_KEY", "Failed to send request to 'openai-compatible' provider",
     "openai-compatible API error: ", "Failed to parse openai-compatible API response", "/v1"},
    {"anthropic", "ANTHROPIC_API_KEY", "Failed to send request to Anthropic API", "Anthropic API error: ",
     "Failed to parse Anthropic API response", "/v1/messages"},
    {"google", "GEMINI_API_KEY", "Failed to send request to Google API", "Google API error: ",
     "Failed to parse Google API response", ""},
    // Poe's endpoint is fixed: its host is led through the proxy to the local TLS server.
    {"poe", "POE_API_KEY", "Failed to send request to Poe API", "Poe API error: ", "Failed to parse Poe API response",
     std::nullopt},
};

// Which of the three messages a case ends with.
enum class Says { SendFailure, StatusError, ParseFailure };

struct Expected {
  Says says;
  int api_calls;
  std::string status_body;  // the body text in a status error
};

struct ProviderCase {
  FaultCase fault;
  Expected expected;
};

std::string json_head(int status, std::size_t length) {
  return response_head(status, fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", length));
}

FaultyReply whole(int status, const std::string& content_type, const std::string& body) {
  return {response_head(status, fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", content_type, body.size())) +
          body};
}

std::string billing(int api_calls) {
  return fmt::format("\n=== Billing Summary ===\nAPI calls: {}\nInput tokens: 0\nOutput tokens: 0\n", api_calls);
}

class ProviderFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    adopt_orphans();
    certificates_ = new FaultCertificates();
  }
  static void TearDownTestSuite() { delete certificates_; }

  // Runs `zorv --bill` against each family with each case and checks how it ends.
  void check(const std::vector<ProviderCase>& cases) {
    for (const auto& family : kFamilies) {
      for (const auto& c : cases) check_one(family, c);
    }
  }

  // Runs zorv with `args` against `family`'s endpoint on `endpoints`, the key set.
  ProcessResult run_against(const Family& family, const FaultyEndpoints& endpoints, const FaultCase& fault,
                            std::vector<std::string> args) {
    const std::string server = fault.fault == Fault::WrongCertificate ? endpoints.tls_url() : endpoints.plain_url();
    const std::string base_url = family.base_path ? server + *family.base_path : "";
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"{0}\"\n"
                            "providers = [\"{0}\"]\ndefault_model = \"m\"\nprovider_base_url = \"{1}\"\n"
                            "tool_mode = \"deny\"\nmax_retries = 0\n",
                            family.provider, base_url));
    RunSpec invocation;
    invocation.args = std::move(args);
    invocation.env = endpoints.environment();
    invocation.env[family.key_variable] = kKey;
    invocation.env["CI"] = "1";
    return home_.run(invocation);
  }

  void check_one(const Family& family, const ProviderCase& c) {
    SCOPED_TRACE(family.provider + ": " + c.fault.name);
    const FaultyEndpoints endpoints(*certificates_, c.fault);
    const ProcessResult result = run_against(family, endpoints, c.fault, {"--bill", "hello"});

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, billing(c.expected.api_calls));
    switch (c.expected.says) {
      case Says::SendFailure:
        EXPECT_TRUE(has_one_cause(result.err, family.send_failure)) << result.err;
        break;
      case Says::ParseFailure:
        EXPECT_TRUE(has_one_cause(result.err, family.parse_failure)) << result.err;
        break;
      case Says::StatusError:
        EXPECT_EQ(result.err, "Error: " + family.status_prefix + c.expected.status_body + "\n");
        break;
    }
    EXPECT_EQ(result.err.find(kKey), std::string::npos) << result.err;
    // Nothing is retried: a server that read the request read it once.
    EXPECT_EQ(endpoints.requests(), c.fault.fault == Fault::Reply ? 1 : 0);
    EXPECT_TRUE(children_still_running().empty());
    kill_and_reap_children();
  }

  // Whether `err` is the report of `message` with one cause (the transport or parse error).
  static bool has_one_cause(const std::string& err, const std::string& message) {
    const std::string head = "Error: " + message + "\n\nCaused by:\n    ";
    if (!err.starts_with(head) || !err.ends_with("\n")) return false;
    const std::string cause = err.substr(head.size(), err.size() - head.size() - 1);
    return !cause.empty() && cause.find('\n') == std::string::npos;
  }

  static FaultCertificates* certificates_;
  ZorvHome home_;
};
FaultCertificates* ProviderFaults::certificates_ = nullptr;

// No response head arrives: the request is not counted.
TEST_F(ProviderFaults, NoResponse) {
  check({
      {{"connection refused", Fault::Refused, {}}, {Says::SendFailure, 0, ""}},
      {{"reset in the middle of the head", Fault::Reply,
        {"HTTP/1.1 200 OK\r\nContent-Type: applic", ConnectionEnd::Reset}},
       {Says::SendFailure, 0, ""}},
      {{"closed in the middle of the head", Fault::Reply, {"HTTP/1.1 200 OK\r\nContent-Le", ConnectionEnd::Close}},
       {Says::SendFailure, 0, ""}},
      {{"closed before any byte", Fault::Reply, {"", ConnectionEnd::Close}}, {Says::SendFailure, 0, ""}},
      {{"no HTTP head at all", Fault::Reply, {"{\"choices\":[]}", ConnectionEnd::Close}}, {Says::SendFailure, 0, ""}},
      {{"interim 100 Continue, then reset", Fault::Reply, {"HTTP/1.1 100 Continue\r\n\r\n", ConnectionEnd::Reset}},
       {Says::SendFailure, 0, ""}},
      {{"wrong certificate", Fault::WrongCertificate, whole(200, "application/json", "{}")},
       {Says::SendFailure, 0, ""}},
      {{"unreachable proxy", Fault::UnreachableProxy, whole(200, "application/json", "{}")},
       {Says::SendFailure, 0, ""}},
  });
}

// The head arrives, the body breaks off: the call counts; a success status cannot be parsed, an
// error status has an unreadable body, which reads as empty text.
TEST_F(ProviderFaults, BodyBreaksOff) {
  check({
      {{"reset in the middle of the body",
        Fault::Reply,
        {json_head(200, 300) + "{\"choices\":[", ConnectionEnd::Reset}},
       {Says::ParseFailure, 1, ""}},
      {{"body cut short of its Content-Length",
        Fault::Reply,
        {json_head(200, 300) + "{\"choices\":[", ConnectionEnd::Close}},
       {Says::ParseFailure, 1, ""}},
      {{"chunked body without its last chunk",
        Fault::Reply,
        {response_head(200, "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") + "5\r\n{\"cho\r\n",
         ConnectionEnd::Close}},
       {Says::ParseFailure, 1, ""}},
      {{"error status, body reset",
        Fault::Reply,
        {response_head(502, "Content-Type: text/html\r\nContent-Length: 300\r\n") + "<html><body>Bad",
         ConnectionEnd::Reset}},
       {Says::StatusError, 1, ""}},
  });
}

// A whole response whose body is of no use.
TEST_F(ProviderFaults, UnusableBody) {
  const std::string page = "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>";
  check({
      {{"404 with an HTML page", Fault::Reply, whole(404, "text/html", "<html><body>Not here</body></html>")},
       {Says::StatusError, 1, "<html><body>Not here</body></html>"}},
      {{"502 with an HTML page", Fault::Reply, whole(502, "text/html; charset=utf-8", page)},
       {Says::StatusError, 1, page}},
      {{"200 with an HTML page", Fault::Reply, whole(200, "text/html", "<html><body>Welcome</body></html>")},
       {Says::ParseFailure, 1, ""}},
      {{"200 with truncated JSON", Fault::Reply,
        whole(200, "application/json", R"({"choices":[{"message":{"content":"o)")},
       {Says::ParseFailure, 1, ""}},
      {{"200 with an empty body", Fault::Reply, whole(200, "application/json", "")}, {Says::ParseFailure, 1, ""}},
  });
}

// A service that quotes only the key in its error, without the header it came in, must not get
// it printed either: not in the error, the output or the most detailed log.
TEST_F(ProviderFaults, AKeyQuotedAloneInTheErrorIsRedacted) {
  const std::string body = fmt::format(
      R"({{"error":{{"message":"Incorrect API key provided: {}. Check it.","type":"invalid_request_error"}}}})", kKey);
  const FaultCase fault{"401 quoting the key", Fault::Reply, whole(401, "application/json", body)};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.provider);
    const FaultyEndpoints endpoints(*certificates_, fault);
    const ProcessResult result = run_against(family, endpoints, fault, {"-vvv", "hello"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("Incorrect API key provided: ***. Check it."));
    EXPECT_EQ(result.err.find(kKey), std::string::npos) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("request header"));
    EXPECT_EQ(result.out.find(kKey), std::string::npos) << result.out;
    EXPECT_EQ(endpoints.requests(), 1);
    kill_and_reap_children();
  }
}

}  // namespace
}  // namespace zorv::test

namespace zorv::test {
namespace {

// An error page is outside input: on a terminal its control characters must not act (clear the
// screen, set the clipboard, retitle the window); a pipe still gets the body as sent.
TEST(ProviderErrorReport, ControlCharactersFromTheServiceDoNotReachTheTerminal) {
  const std::string body = "<html>\x1b]52;c;cHduZWQ=\x07\x1b[2J\x1b]0;owned\x07 down\r</html>";
  FaultServer server({response_head(503, fmt::format("Content-Type: text/html\r\nContent-Length: {}\r\n",
                                                     body.size())) +
                      body});
  ZorvHome home;
  home.write(".config/zorv/config.toml",
             fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"ollama\"\n"
                         "providers = [\"ollama\"]\ndefault_model = \"m\"\nprovider_base_url = \"{}/v1\"\n"
                         "tool_mode = \"deny\"\nmax_retries = 0\n",
                         server.base_url()));

  PtySession session(zorv_binary(), {"hello"}, home.environment(), home.home().string());
  EXPECT_EQ(session.wait_exit(), 1) << session.text();
  const std::string& raw = session.raw_output();
  EXPECT_NE(raw.find("Error: ollama API error: <html>"), std::string::npos) << raw;
  for (const char* sequence : {"\x1b]52", "\x1b[2J", "\x1b]0;"}) {
    EXPECT_EQ(raw.find(sequence), std::string::npos) << raw;
  }

  RunSpec piped;
  piped.args = {"hello"};
  piped.env["CI"] = "1";
  EXPECT_EQ(home.run(piped).err, "Error: ollama API error: " + body + "\n");
}

}  // namespace
}  // namespace zorv::test
