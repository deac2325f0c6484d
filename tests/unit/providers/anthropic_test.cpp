#include <gtest/gtest.h>

#include "fake_service.h"
#include "providers/factory.h"

namespace zorv::providers {
namespace {

using test::describe;
using test::FakeService;
using test::header_values;

constexpr const char* kTextReply = R"({
  "id": "msg_01XFDUDYJgAACzvnptvVoYEL", "type": "message", "role": "assistant",
  "model": "claude-sonnet-4-20250514",
  "content": [{"type": "text", "text": "Hello!", "citations": null}],
  "stop_reason": "end_turn", "stop_sequence": null,
  "usage": {"input_tokens": 21, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0,
            "output_tokens": 7, "service_tier": "standard"}})";

class AnthropicTest : public test::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    auto made = create_provider("claude", " sk-ant-test ", "  " + service.url("/custom/messages") + " ");
    ASSERT_TRUE(made.has_value());
    provider = std::move(*made);
  }
  FakeService service;
  std::unique_ptr<Provider> provider;
};

TEST_F(AnthropicTest, ChatSendsOneUserBlockToTheOverrideUrl) {
  service.reply(200, kTextReply);
  const auto reply = provider->chat("claude-sonnet-4", "Say hi");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, "Hello!");

  const auto request = service.only_request();
  EXPECT_EQ(request.target, "/custom/messages");
  EXPECT_EQ(request.body,
            R"({"max_tokens":4096,"messages":[{"content":[{"text":"Say hi","type":"text"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4"})");
  EXPECT_EQ(header_values(request, "x-api-key"), std::vector<std::string>{"sk-ant-test"});
  EXPECT_EQ(header_values(request, "anthropic-version"), std::vector<std::string>{"2023-06-01"});
  EXPECT_EQ(header_values(request, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(header_values(request, "Authorization").empty());
  EXPECT_TRUE(header_values(request, "Accept").empty());
  const auto totals = usage::usage_snapshot();
  EXPECT_EQ(totals.api_calls, 1u);
  EXPECT_EQ(totals.input_tokens, 21u);
  EXPECT_EQ(totals.output_tokens, 7u);
}

TEST_F(AnthropicTest, ConvertsTheConversation) {
  service.reply(200, kTextReply);
  const ChatMessage messages[] = {
      ChatMessage::system("First rule."),
      ChatMessage::system("  \n "),
      ChatMessage::user(""),
      ChatMessage::system("Second rule."),
      // Blank text and no calls: left out.
      ChatMessage::assistant("   ", {}),
      ChatMessage::assistant("Checking.", {{"t1", "function", "shell", R"({"command":"ls"})"},
                                           {"t2", "function", "file_read", "{broken"},
                                           // A call that came without input, or with one that is no object.
                                           {"t3", "function", "ls_tools", "null"},
                                           {"t4", "function", "ls_tools", "[1]"}}),
      ChatMessage::tool("t1", "a.txt"),
      ChatMessage::tool("t2", "contents"),
  };
  const ToolDefinition tools[] = {{"shell", "Run a command", R"({"type":"object"})"}};
  ASSERT_TRUE(provider->chat_with_tools("claude-x", messages, tools).has_value());
  EXPECT_EQ(service.only_request().body,
            R"({"max_tokens":4096,"messages":[)"
            R"({"content":[{"text":"","type":"text"}],"role":"user"},)"
            R"({"content":[{"text":"Checking.","type":"text"},)"
            R"({"id":"t1","input":{"command":"ls"},"name":"shell","type":"tool_use"},)"
            R"({"id":"t2","input":{},"name":"file_read","type":"tool_use"},)"
            R"({"id":"t3","input":{},"name":"ls_tools","type":"tool_use"},)"
            R"({"id":"t4","input":{},"name":"ls_tools","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"a.txt","tool_use_id":"t1","type":"tool_result"}],"role":"user"},)"
            R"({"content":[{"content":"contents","tool_use_id":"t2","type":"tool_result"}],"role":"user"}],)"
            R"("model":"claude-x","system":"First rule.\n\nSecond rule.",)"
            R"("tools":[{"description":"Run a command","input_schema":{"type":"object"},"name":"shell"}]})");
}

TEST_F(AnthropicTest, WithoutSystemTextNoSystemMember) {
  service.reply(200, kTextReply);
  const ChatMessage messages[] = {ChatMessage::system(" "), ChatMessage::user("hi")};
  ASSERT_TRUE(provider->chat_with_tools("m", messages, {}).has_value());
  EXPECT_EQ(service.only_request().body,
            R"({"max_tokens":4096,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":"m"})");
}

TEST_F(AnthropicTest, ReadsReplies) {
  const struct {
    const char* body;
    const char* with_tools;
    const char* chat;
  } cases[] = {
      {kTextReply, "text:Hello!", "text:Hello!"},
      {R"({"type":"message","content":[
          {"type":"text","text":"Let me check."},
          {"type":"tool_use","name":"shell","input":{"command":"ls -la"}},
          {"type":"tool_use","id":"toolu_01A09q90qw90lq917835lq9","name":"file_read","input":{"path":"a"}},
          {"type":"tool_use","id":7}],"stop_reason":"tool_use"})",
       R"(calls:tool_use_2|shell|{"command":"ls -la"};toolu_01A09q90qw90lq917835lq9|file_read|{"path":"a"};)"
       R"(tool_use_4||null;)",
       "text:Let me check."},
      {R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"a"},{"type":"text","text":"b"},
          {"type":"text","text":5}]})",
       "text:a\nb", "text:a\nb"},
      {R"({"content":[]})", "text:", "text:"},
      {R"({"type":"message","role":"assistant"})", "error:Anthropic response missing content array",
       "error:Anthropic response missing content array"},
      {R"({"content":"Hello"})", "error:Anthropic response missing content array",
       "error:Anthropic response missing content array"},
  };
  for (const auto& c : cases) {
    service.reply(200, c.body);
    EXPECT_EQ(describe(provider->chat_with_tools("m", std::span<const ChatMessage>{}, {})), c.with_tools) << c.body;
    const auto chat = provider->chat("m", "p");
    EXPECT_EQ(chat ? "text:" + *chat : "error:" + chat.error().message, c.chat) << c.body;
  }
}

TEST_F(AnthropicTest, Failures) {
  const std::string error_body =
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"},)"
      R"("request_id":"req_011CSHoEeqs5C35K2UUqR7Fy"})";
  service.reply(401, error_body);
  auto reply = provider->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Anthropic API error: " + error_body);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 1u);

  service.reply(200, "upstream connect error", "text/plain");
  reply = provider->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to parse Anthropic API response");
  EXPECT_EQ(reply.error().causes.size(), 1u);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);

  auto unreachable = create_provider("anthropic", "k", "http://127.0.0.1:" + std::to_string(test::refused_port()));
  ASSERT_TRUE(unreachable.has_value());
  reply = (*unreachable)->chat("m", "hi");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "Failed to send request to Anthropic API");
  EXPECT_EQ(reply.error().causes.size(), 1u);
  EXPECT_EQ(usage::usage_snapshot().api_calls, 2u);
}

}  // namespace
}  // namespace zorv::providers
