/*
 * Tests the OpenAI-compatible providers against a local fake service. Each test stores a canned
 * reply in the service, builds a provider with create_provider pointed at the service's /v1/ URL,
 * calls chat or chat_with_tools, and then checks both the returned value and the request the
 * service recorded: method, target, exact body bytes and headers. Usage totals are read after each
 * call to check which outcomes count as API calls and which tokens are added.
 */
#include <gtest/gtest.h>

#include "fake_service.h"
#include "providers/factory.h"

namespace zorv::providers {
namespace {

using test::describe;
using test::FakeService;
using test::header_values;

// A full chat.completion reply whose usage reports 12 prompt and 5 completion tokens;
// ChatSendsExactlyModelAndOneUserMessage expects exactly those numbers in the totals.
constexpr const char* kTextReply = R"({
  "id": "chatcmpl-9x", "object": "chat.completion", "created": 1733000000, "model": "gpt-4o-mini-2024-07-18",
  "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hello there!", "refusal": null,
               "annotations": []}, "logprobs": null, "finish_reason": "stop"}],
  "usage": {"prompt_tokens": 12, "completion_tokens": 5, "total_tokens": 17,
            "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0}},
  "service_tier": "default", "system_fingerprint": "fp_0ba0d124f1"})";

// Owns one FakeService per test; client() builds providers aimed at it.
class OpenAiCompatibleTest : public test::ProviderTest {
 protected:
  // The base URL ends in "/v1/", yet the expected target is "/v1/chat/completions" with a single
  // slash.
  std::unique_ptr<Provider> client(const std::string& name = "openai", const std::string& key = "sk-test") {
    auto made = create_provider(name, key, service.url("/v1/"));
    EXPECT_TRUE(made.has_value());
    // If creation fails, the EXPECT above records the failure and a null pointer comes back, so
    // the caller's next dereference stops the test.
    return made ? std::move(*made) : nullptr;
  }
  FakeService service;
};

TEST_F(OpenAiCompatibleTest, ChatSendsExactlyModelAndOneUserMessage) {
  service.reply(200, kTextReply);
  // A mixed-case provider name and a key padded with spaces and a newline; the Authorization check
  // below requires the key to reach the header trimmed, as "Bearer sk-test".
  auto provider = client("OpenAI", "  sk-test \n");
  const auto reply = provider->chat("gpt-4o-mini", "Say hi");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, "Hello there!");

  const auto request = service.only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  // Members appear in sorted key order ("content" before "role", "messages" before "model"),
  // matching the library's default object ordering.
  EXPECT_EQ(request.body, R"({"messages":[{"content":"Say hi","role":"user"}],"model":"gpt-4o-mini"})");
  EXPECT_EQ(header_values(request, "Authorization"), std::vector<std::string>{"Bearer sk-test"});
  EXPECT_EQ(header_values(request, "Content-Type"), std::vector<std::string>{"application/json"});
  // libcurl adds some of these headers on its own for a POST (Accept, and Expect or
  // Transfer-Encoding depending on the body), so their absence shows the request is built without
  // them.
  for (const char* absent : {"Accept", "User-Agent", "Expect", "Transfer-Encoding"}) {
    EXPECT_TRUE(header_values(request, absent).empty()) << absent;
  }
  const auto totals = usage::usage_snapshot();
  // Exactly one API call, with the 12 and 5 token counts taken from the reply's usage member.
  EXPECT_EQ(totals.api_calls, 1u);
  EXPECT_EQ(totals.input_tokens, 12u);
  EXPECT_EQ(totals.output_tokens, 5u);
}

TEST_F(OpenAiCompatibleTest, ChatWithToolsSendsTheConversationAndTools) {
  service.reply(200, kTextReply);
  auto provider = client();
  // The assistant message has no content (std::nullopt) and one tool call; the expected body
  // writes that as "content":null next to its tool_calls.
  const ChatMessage messages[] = {
      ChatMessage::system("You are zorv."),
      ChatMessage::user("list files"),
      ChatMessage::assistant(std::nullopt, {{"call_1", "function", "shell", R"({"command":"ls"})"}}),
      ChatMessage::tool("call_1", "a.txt\nb.txt"),
  };
  const ToolDefinition tools[] = {{"shell", "Run a command", R"({"type":"object","required":["command"]})"}};
  ASSERT_TRUE(provider->chat_with_tools("m1", messages, tools).has_value());
  // The second call sends only the first two messages and an empty tool list, which the second
  // expected body checks.
  ASSERT_TRUE(provider->chat_with_tools("m1", std::span(messages, 2), {}).has_value());

  const auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"content":"You are zorv.","role":"system"},{"content":"list files","role":"user"},)"
            R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"command\":\"ls\"}",)"
            R"("name":"shell"},"id":"call_1","type":"function"}]},)"
            R"({"content":"a.txt\nb.txt","role":"tool","tool_call_id":"call_1"}],"model":"m1",)"
            R"("tools":[{"function":{"description":"Run a command","name":"shell","parameters":)"
            R"({"required":["command"],"type":"object"}},"type":"function"}]})");
  // No tools: no "tools" member at all.
  EXPECT_EQ(requests[1].body,
            R"({"messages":[{"content":"You are zorv.","role":"system"},{"content":"list files","role":"user"}],)"
            R"("model":"m1"})");
}

// Each case pairs a reply body with the expected result in a compact form: "text:" plus the text,
// "calls:" plus one "id|name|arguments;" per call, or "error:" plus the message.
TEST_F(OpenAiCompatibleTest, ReadsRepliesByTheProtocolRules) {
  auto provider = client();
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {kTextReply, "text:Hello there!"},
      // Tool calls win over text; ids are filled by position, counting entries that have one.
      {R"({"choices":[{"message":{"role":"assistant","content":"I'll look.","tool_calls":[
          {"id":"call_a","type":"function","function":{"name":"shell","arguments":"{\"command\":\"ls\"}"}},
          {"type":"function","function":{"name":"file_read","arguments":"{\"path\":\"x\"}"}}]},
          "finish_reason":"tool_calls"}]})",
       R"(calls:call_a|shell|{"command":"ls"};tool_call_2|file_read|{"path":"x"};)"},
      // finish_reason "stop" with calls is still a tool-call reply.
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"ls_tools","arguments":"{}"}}]},
          "finish_reason":"stop"}]})",
       "calls:c|ls_tools|{};"},
      // Arguments: object kept, broken text gives {}, other JSON text is parsed whatever it is, null gives {}.
      {R"({"choices":[{"message":{"tool_calls":[
          {"function":{"name":"a","arguments":{"k":[1,2]}}},
          {"function":{"name":"b","arguments":"{not json"}},
          {"function":{"name":"c","arguments":"[1, 2]"}},
          {"function":{"arguments":null}}]}}]})",
       R"(calls:tool_call_1|a|{"k":[1,2]};tool_call_2|b|{};tool_call_3|c|[1,2];tool_call_4||{};)"},
      {R"({"choices":[{"message":{"tool_calls":[]},"finish_reason":"tool_calls"}]})", "calls:"},
      {R"({"choices":[{"message":{"content":null},"finish_reason":"tool_calls"}]})",
       "error:Expected tool_calls array in provider response"},
      {R"({"choices":[{"message":{"tool_calls":{"id":"x"}},"finish_reason":"tool_calls"}]})",
       "error:Expected tool_calls array in provider response"},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"one"},{"type":"image"},
          {"type":"text","text":"two"}]},"finish_reason":"stop"}]})",
       "text:one\ntwo"},
      {R"({"object":"chat.completion"})", "text:"},
      {R"({"choices":[]})", "text:"},
      {R"({"choices":[{"message":{"content":null},"finish_reason":null}]})", "text:"},
  };
  // Every case stores a new reply and sends an empty conversation with no tools, so only the reply
  // parsing differs from one case to the next.
  for (const auto& c : cases) {
    service.reply(200, c.body);
    EXPECT_EQ(describe(provider->chat_with_tools("m", std::span<const ChatMessage>{}, {})), c.expected) << c.body;
  }
}

// chat returns only the text: a tool_calls member does not turn its result into an error, and null
// content comes back as an empty string.
TEST_F(OpenAiCompatibleTest, ChatReturnsTextAndIgnoresToolCalls) {
  auto provider = client();
  service.reply(200, R"({"choices":[{"message":{"content":"sure","tool_calls":[{"id":"x"}]}}]})");
  EXPECT_EQ(provider->chat("m", "p").value_or("<error>"), "sure");
  service.reply(200, R"({"choices":[{"message":{"content":null}}]})");
  EXPECT_EQ(provider->chat("m", "p").value_or("<error>"), "");
}

// The deepseek name appears in every failure message. Three failures are checked: an HTTP error
// status, a success status with a body that is not JSON, and a connection that is refused.
TEST_F(OpenAiCompatibleTest, FailuresCarryTheProviderName) {
  auto provider = client("deepseek");
  const std::string error_body =
      R"({"error":{"message":"Authentication Fails, Your api key: ****test is invalid","type":"authentication_error",)"
      R"("param":null,"code":"invalid_request_error"}})";
  service.reply(401, error_body);
  auto reply = provider->chat("deepseek-chat", "hi");
  ASSERT_FALSE(reply.has_value());
  // A 401 reply puts the whole response body into the message with no causes, and it still counts
  // as an API call.
  EXPECT_EQ(reply.error().message, "deepseek API error: " + error_body);
  EXPECT_TRUE(reply.error().causes.empty());
  EXPECT_EQ(usage::usage_snapshot().api_calls, 1u);

  service.reply(200, "<!DOCTYPE html><html><body>Bad gateway</body></html>", "text/html");
  reply = provider->chat("deepseek-chat", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to parse deepseek API response");
  ASSERT_EQ(reply.error().causes.size(), 1u);
  // The JSON parser's error is kept as the single cause, and a reply that cannot be parsed adds no
  // tokens.
  EXPECT_NE(reply.error().causes[0].find("parse error"), std::string::npos);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);
  EXPECT_EQ(usage::usage_snapshot().input_tokens, 0u);

  auto unreachable = create_provider("deepseek", "sk-test",
                                     "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/v1");
  ASSERT_TRUE(unreachable.has_value());
  const auto refused = (*unreachable)->chat_with_tools("m", std::span<const ChatMessage>{}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Failed to send request to 'deepseek' provider");
  ASSERT_EQ(refused.error().causes.size(), 1u);
  EXPECT_FALSE(refused.error().causes[0].empty());
  // A request that never reached a server is not counted, so api_calls stays at 2.
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);
}

TEST_F(OpenAiCompatibleTest, OllamaWithoutKeySendsNoAuthorization) {
  service.reply(200, kTextReply);
  // A key of only spaces counts as no key for ollama, so no Authorization header is sent at all.
  auto provider = client("ollama", "   ");
  ASSERT_TRUE(provider->chat("llama3", "hi").has_value());
  EXPECT_TRUE(header_values(service.only_request(), "Authorization").empty());
}

}  // namespace
}  // namespace zorv::providers
