/*
 * Tests the Poe provider, whose endpoint is fixed and cannot be changed by configuration. The
 * suite creates one test CA and a certificate for api.poe.com; each test then starts a TLS
 * FakeService and a CONNECT proxy that redirects api.poe.com:443 to it, and sets HTTPS_PROXY and
 * SSL_CERT_FILE. The tests check the tunnel request, the exact request body and headers, Poe's
 * stricter reply parsing and the failure messages.
 */
#include <gtest/gtest.h>

#include "fake_service.h"
#include "providers/factory.h"
#include "support/connect_proxy.h"
#include "support/test_ca.h"

namespace zorv::providers {
namespace {

using test::describe;
using test::FakeService;
using test::header_values;

// Poe's endpoint is fixed, so the tests reach it the way a user behind a proxy would: through
// a CONNECT proxy that sends api.poe.com:443 to a local TLS server whose certificate comes
// from a test CA given in SSL_CERT_FILE.
class PoeTest : public test::ProviderTest {
 protected:
  // The CA and the issued certificate files are created once for the whole suite and deleted in
  // TearDownTestSuite; tls_ is deleted before ca_, the reverse of the order they were created in.
  static void SetUpTestSuite() {
    ca_ = new test::TestCa();
    tls_ = new test::TlsFiles(ca_->issue("poe", {"api.poe.com"}));
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete ca_;
  }

  void SetUp() override {
    ProviderTest::SetUp();
    service = std::make_unique<FakeService>(*tls_);
    // Only api.poe.com:443 is redirected, to the local service's port; any other target passes
    // through unchanged.
    proxy = std::make_unique<test::ConnectProxy>([port = service->port()](const std::string& host, int p) {
      return host == "api.poe.com" && p == 443 ? std::pair<std::string, int>{"127.0.0.1", port}
                                               : std::pair<std::string, int>{host, p};
    });
    env_.set("HTTPS_PROXY", proxy->url()).set("SSL_CERT_FILE", ca_->ca_cert().string());
  }

  // The base URL points at port 1 on the loopback address; a request sent there would fail, so a
  // successful reply shows the fixed endpoint was used instead.
  std::unique_ptr<Provider> client(const std::string& key = "poe-key-123") {
    // A configured base URL must not change where Poe requests go.
    auto made = create_provider("poe", key, "http://127.0.0.1:1/elsewhere");
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }

  static test::TestCa* ca_;
  static test::TlsFiles* tls_;
  std::unique_ptr<FakeService> service;
  std::unique_ptr<test::ConnectProxy> proxy;
};

test::TestCa* PoeTest::ca_ = nullptr;
test::TlsFiles* PoeTest::tls_ = nullptr;

constexpr const char* kTextReply = R"({"id":"chatcmpl-poe1","object":"chat.completion","created":1733000000,
  "model":"Claude-Sonnet-4","choices":[{"index":0,"message":{"role":"assistant","content":"Hi from Poe"},
  "finish_reason":"stop"}],"usage":{"prompt_tokens":8,"completion_tokens":3,"total_tokens":11}})";

TEST_F(PoeTest, ChatGoesToTheFixedEndpointThroughTheProxy) {
  service->reply(200, kTextReply);
  // Unlike the OpenAI-compatible client, the leading space in the key is kept, as the
  // Authorization check below shows.
  const auto reply = client(" poe-key-123")->chat("Claude-Sonnet-4", "hello");
  ASSERT_TRUE(reply.has_value()) << reply.error().message << (reply.error().causes.empty() ? "" : reply.error().causes[0]);
  EXPECT_EQ(*reply, "Hi from Poe");

  const auto request = service->only_request();
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.body, R"({"messages":[{"content":"hello","role":"user"}],"model":"Claude-Sonnet-4"})");
  // The key goes out exactly as given, not trimmed.
  EXPECT_EQ(header_values(request, "Authorization"), std::vector<std::string>{"Bearer  poe-key-123"});
  // The Host header is api.poe.com even though the connection ends at 127.0.0.1.
  EXPECT_EQ(header_values(request, "Host"), std::vector<std::string>{"api.poe.com"});
  EXPECT_TRUE(header_values(request, "User-Agent").empty());

  const auto heads = proxy->heads();
  // Exactly one CONNECT was made, for the single request.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("CONNECT api.poe.com:443 HTTP/1.1\r\n")) << heads[0];
  // The tunnel request carries no credential, no user agent and no Proxy-Connection.
  EXPECT_EQ(heads[0].find("poe-key-123"), std::string::npos);
  EXPECT_EQ(heads[0].find("User-Agent"), std::string::npos);
  EXPECT_EQ(heads[0].find("Proxy-Connection"), std::string::npos);
  const auto totals = usage::usage_snapshot();
  // One call, with the 8 and 3 token counts taken from kTextReply's usage member.
  EXPECT_EQ(totals.api_calls, 1u);
  EXPECT_EQ(totals.input_tokens, 8u);
  EXPECT_EQ(totals.output_tokens, 3u);
}

// Each case gives the expected result of chat_with_tools and of chat for the same reply. Null
// content and array content both give empty text with tools, but chat turns both into an error. A
// call with no id keeps an empty id, and object arguments, text that is not JSON and missing
// arguments all give {}. A tool_calls finish reason with no array is an error only with tools;
// chat still returns the text.
TEST_F(PoeTest, ReadsRepliesStrictly) {
  auto provider = client();
  const struct {
    const char* body;
    const char* with_tools;
    const char* chat;
  } cases[] = {
      {kTextReply, "text:Hi from Poe", "text:Hi from Poe"},
      {R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})", "text:",
       "error:Failed to get content from response"},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"a"}]}}]})", "text:",
       "error:Failed to get content from response"},
      {R"({"choices":[{"message":{"content":"x","tool_calls":[
          {"type":"function","function":{"name":"shell","arguments":"{\"command\":\"ls\"}"}},
          {"id":"call_2","function":{"name":"file_read","arguments":{"path":"a"}}},
          {"id":"call_3","function":{"name":"ls_tools","arguments":"not json"}},
          {"id":"call_4","function":{"name":"ls_tools"}}]},"finish_reason":"tool_calls"}]})",
       R"(calls:|shell|{"command":"ls"};call_2|file_read|{};call_3|ls_tools|{};call_4|ls_tools|{};)", "text:x"},
      {R"({"choices":[{"message":{"content":"x"},"finish_reason":"tool_calls"}]})", "error:Expected tool_calls array",
       "text:x"},
  };
  for (const auto& c : cases) {
    service->reply(200, c.body);
    EXPECT_EQ(describe(provider->chat_with_tools("m", std::span<const ChatMessage>{}, {})), c.with_tools) << c.body;
    const auto chat = provider->chat("m", "p");
    // The chat result is written in the same "text:" or "error:" form so both columns can be
    // compared the same way.
    EXPECT_EQ(chat ? "text:" + *chat : "error:" + chat.error().message, c.chat) << c.body;
  }
}

TEST_F(PoeTest, SendsToolsLikeTheOpenAiClient) {
  service->reply(200, kTextReply);
  // An empty assistant content and an empty call id are sent as empty strings, not null.
  const ChatMessage messages[] = {ChatMessage::user("hi"),
                                  ChatMessage::assistant("", {{"", "function", "ls_tools", "{}"}})};
  const ToolDefinition tools[] = {{"ls_tools", "List tools", R"({"type":"object"})"}};
  ASSERT_TRUE(client()->chat_with_tools("m", messages, tools).has_value());
  EXPECT_EQ(service->only_request().body,
            R"({"messages":[{"content":"hi","role":"user"},{"content":"","role":"assistant","tool_calls":[)"
            R"({"function":{"arguments":"{}","name":"ls_tools"},"id":"","type":"function"}]}],"model":"m",)"
            R"("tools":[{"function":{"description":"List tools","name":"ls_tools","parameters":{"type":"object"}},)"
            R"("type":"function"}]})");
}

TEST_F(PoeTest, Failures) {
  auto provider = client();
  const std::string error_body = R"({"error":{"code":401,"type":"authentication_error","message":"Invalid API key"}})";
  service->reply(401, error_body);
  auto reply = provider->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Poe API error: " + error_body);
  // A 401 reply puts its whole body into the message and counts as an API call.
  EXPECT_EQ(usage::usage_snapshot().api_calls, 1u);

  service->reply(200, "<html><body>Cloudflare</body></html>", "text/html");
  reply = provider->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to parse Poe API response");
  // A success status with an HTML body fails to parse and still counts as the second call.
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);

  // Without the test CA the local server's certificate is not trusted.
  env_.set("SSL_CERT_FILE", "/nonexistent/ca.pem").set("SSL_CERT_DIR", "/nonexistent");
  reply = client()->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  // The certificate failure becomes the single cause, and the count stays at 2 because no reply
  // was received.
  EXPECT_EQ(reply.error().message, "Failed to send request to Poe API");
  ASSERT_EQ(reply.error().causes.size(), 1u);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);
}

}  // namespace
}  // namespace zorv::providers
