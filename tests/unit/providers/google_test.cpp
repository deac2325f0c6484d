#include <gtest/gtest.h>

#include "fake_service.h"
#include "providers/factory.h"
#include "providers/google.h"

namespace zorv::providers {
namespace {

using test::describe;
using test::FakeService;
using test::header_values;

constexpr const char* kTextReply = R"({
  "candidates": [{"content": {"parts": [{"text": "Hello"}, {"text": "world"}], "role": "model"},
                  "finishReason": "STOP", "avgLogprobs": -0.12, "index": 0}],
  "usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 4, "totalTokenCount": 13,
                    "promptTokensDetails": [{"modality": "TEXT", "tokenCount": 9}]},
  "modelVersion": "gemini-2.0-flash", "responseId": "mcxJaJ7-B8OPz7IP0Z2JgAQ"})";

class GoogleTest : public test::ProviderTest {
 protected:
  std::unique_ptr<Provider> client(const std::string& base) {
    auto made = create_provider("Gemini", "  AIza-test ", base);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }
  FakeService service;
};

TEST_F(GoogleTest, RequestUrlRules) {
  const struct {
    const char* base;
    const char* expected;
  } cases[] = {
      {"https://g.example", "https://g.example/v1beta/models/gem-1:generateContent?key=K"},
      {"https://g.example//", "https://g.example/v1beta/models/gem-1:generateContent?key=K"},
      {"https://g.example/v1/models/x:generateContent//", "https://g.example/v1/models/x:generateContent?key=K"},
      {"https://g.example/m/{model}/{model}:go?alt=json/", "https://g.example/m/gem-1/gem-1:go?alt=json/&key=K"},
      {"https://g.example/p?x=1", "https://g.example/p?x=1/v1beta/models/gem-1:generateContent&key=K"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoogleClient("K", c.base).request_url("gem-1"), c.expected) << c.base;
}

// The model is one path segment whatever it holds: it can neither add path segments, nor a
// query (a second key=) or a fragment that would cut the key off.
TEST_F(GoogleTest, ModelIsEscapedAsAPathSegment) {
  const struct {
    const char* base;
    const char* model;
    const char* expected;
  } cases[] = {
      {"https://g.example", "gemini-2.0-flash_x~1", "https://g.example/v1beta/models/gemini-2.0-flash_x~1:generateContent?key=K"},
      {"https://g.example", "../../x?key=evil#", "https://g.example/v1beta/models/..%2F..%2Fx%3Fkey%3Devil%23:generateContent?key=K"},
      {"https://g.example/m/{model}", "..", "https://g.example/m/%2E%2E?key=K"},
      {"https://g.example/m/{model}", "a b%2Fc\xc3\xa9", "https://g.example/m/a%20b%252Fc%C3%A9?key=K"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoogleClient("K", c.base).request_url(c.model), c.expected) << c.model;

  service.reply(200, kTextReply);
  ASSERT_TRUE(client(service.url())->chat("tuned/x?y", "hi").has_value());
  EXPECT_EQ(service.only_request().target, "/v1beta/models/tuned%2Fx%3Fy:generateContent?key=AIza-test");
}

TEST_F(GoogleTest, ChatPutsModelAndKeyInTheUrl) {
  service.reply(200, kTextReply);
  const auto reply = client(service.url())->chat("gemini-2.0-flash", "Say hi");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, "Hello\nworld");

  const auto request = service.only_request();
  EXPECT_EQ(request.target, "/v1beta/models/gemini-2.0-flash:generateContent?key=AIza-test");
  EXPECT_EQ(request.body, R"({"contents":[{"parts":[{"text":"Say hi"}],"role":"user"}]})");
  EXPECT_EQ(header_values(request, "Content-Type"), std::vector<std::string>{"application/json"});
  for (const char* absent : {"Authorization", "x-api-key", "x-goog-api-key", "Accept"}) {
    EXPECT_TRUE(header_values(request, absent).empty()) << absent;
  }
  const auto totals = usage::usage_snapshot();
  EXPECT_EQ(totals.api_calls, 1u);
  EXPECT_EQ(totals.input_tokens, 9u);
  EXPECT_EQ(totals.output_tokens, 4u);
}

TEST_F(GoogleTest, ConvertsTheConversation) {
  service.reply(200, kTextReply);
  const ChatMessage messages[] = {
      ChatMessage::system("Rule one."),
      ChatMessage::user("go"),
      ChatMessage::assistant(" ", {}),
      ChatMessage::assistant(std::nullopt, {{"c1", "function", "old_name", "{}"}}),
      ChatMessage::assistant("Reading.", {{"c1", "function", "file_read", R"({"path":"a"})", "sig-1"},
                                          {"c2", "function", "shell", "not json"}}),
      // The answers to one batch go back as one content, whatever a system message between says.
      ChatMessage::tool("c1", "A"),
      ChatMessage::system("Rule two."),
      ChatMessage::tool("zz", "B"),
      ChatMessage::user("next"),
      ChatMessage::tool("c2", "C"),
  };
  const ToolDefinition tools[] = {{"file_read", "Read", R"({"type":"object"})"}, {"shell", "Run", "{}"}};
  ASSERT_TRUE(client(service.url() + "/{model}/gen")->chat_with_tools("g-1", messages, tools).has_value());
  const auto request = service.only_request();
  EXPECT_EQ(request.target, "/g-1/gen?key=AIza-test");
  EXPECT_EQ(request.body,
            R"({"contents":[{"parts":[{"text":"go"}],"role":"user"},)"
            R"({"parts":[{"functionCall":{"args":{},"name":"old_name"}}],"role":"model"},)"
            R"({"parts":[{"text":"Reading."},{"functionCall":{"args":{"path":"a"},"name":"file_read"},)"
            R"("thoughtSignature":"sig-1"},{"functionCall":{"args":{},"name":"shell"}}],"role":"model"},)"
            R"({"parts":[{"functionResponse":{"name":"file_read","response":{"content":"A"}}},)"
            R"({"functionResponse":{"name":"tool","response":{"content":"B"}}}],"role":"user"},)"
            R"({"parts":[{"text":"next"}],"role":"user"},)"
            R"({"parts":[{"functionResponse":{"name":"shell","response":{"content":"C"}}}],"role":"user"}],)"
            R"("systemInstruction":{"parts":[{"text":"Rule one.\n\nRule two."}]},)"
            R"("toolConfig":{"functionCallingConfig":{"mode":"AUTO"}},)"
            R"("tools":[{"functionDeclarations":[{"description":"Read","name":"file_read",)"
            R"("parameters":{"type":"object"}},{"description":"Run","name":"shell","parameters":{}}]}]})");
}

TEST_F(GoogleTest, ReadsRepliesAndUsage) {
  auto provider = client(service.url());
  const struct {
    const char* body;
    const char* expected;
    std::uint64_t input;
    std::uint64_t output;
  } cases[] = {
      {kTextReply, "text:Hello\nworld", 9, 4},
      {R"({"candidates":[{"content":{"parts":[
          {"text":"Calling.","functionCall":{"name":"shell","args":{"command":"ls"}}},
          {"functionCall":{"name":"file_read","args":{"path":"a"},"id":"fc-9"},"thoughtSignature":"c2lnbmF0dXJl"},
          {"functionCall":{}}],"role":"model"},"finishReason":"STOP"}],
          "usageMetadata":{"promptTokensDetails":[{"modality":"TEXT","tokenCount":7}]}})",
       R"(calls:function_call_1|shell|{"command":"ls"};fc-9|file_read|{"path":"a"}|c2lnbmF0dXJl;function_call_3||null;)",
       7, 0},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],
          "usageMetadata":{"promptTokenCount":-3,"responseTokenCount":2}})",
       "text:x", 0, 2},
      {R"({"candidates":[{"content":{"parts":[]}}]})", "text:", 0, 0},
      {R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})",
       "error:Google response missing candidates[0].content.parts", 0, 0},
      {R"({"candidates":[{"finishReason":"MAX_TOKENS"}],"usageMetadata":{"promptTokenCount":5}})",
       "error:Google response missing candidates[0].content.parts", 5, 0},
  };
  for (const auto& c : cases) {
    usage::reset_usage();
    service.reply(200, c.body);
    EXPECT_EQ(describe(provider->chat_with_tools("g", std::span<const ChatMessage>{}, {})), c.expected) << c.body;
    const auto totals = usage::usage_snapshot();
    EXPECT_EQ(totals.input_tokens, c.input) << c.body;
    EXPECT_EQ(totals.output_tokens, c.output) << c.body;
  }
}

TEST_F(GoogleTest, Failures) {
  auto provider = client(service.url());
  const std::string error_body =
      R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})";
  service.reply(400, error_body);
  auto reply = provider->chat("g", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Google API error: " + error_body);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 1u);

  service.reply(200, "<html>maintenance</html>", "text/html");
  reply = provider->chat("g", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to parse Google API response");
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);

  // A key that cannot stand in a URL makes the send fail, and the key shows nowhere.
  auto spaced = create_provider("google", "bad key", service.url());
  ASSERT_TRUE(spaced.has_value());
  reply = (*spaced)->chat("g", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to send request to Google API");
  ASSERT_EQ(reply.error().causes.size(), 1u);
  EXPECT_EQ(reply.error().causes[0].find("bad key"), std::string::npos);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);

  auto unreachable = create_provider("google", "k", "http://127.0.0.1:" + std::to_string(test::refused_port()));
  reply = (*unreachable)->chat("g", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to send request to Google API");
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);
}

}  // namespace
}  // namespace zorv::providers
