#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/catalog.h"
#include "providers/provider.h"
#include "util/usage.h"

namespace zorv::providers {
namespace {

using nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(OpenAiMessageJson, EachKind) {
  const struct {
    ChatMessage message;
    const char* expected;
  } cases[] = {
      {ChatMessage::system("be brief"), R"({"content":"be brief","role":"system"})"},
      {ChatMessage::user(""), R"({"content":"","role":"user"})"},
      {ChatMessage::tool("call_1", "42"), R"({"content":"42","role":"tool","tool_call_id":"call_1"})"},
      // No text: content is null; no calls: the empty list is still written.
      {ChatMessage::assistant(std::nullopt, {}), R"({"content":null,"role":"assistant","tool_calls":[]})"},
      // The arguments stay a JSON string holding the compact text.
      {ChatMessage::assistant("ok", {{"c1", "function", "shell", R"({"command":"ls"})"}}),
       R"({"content":"ok","role":"assistant","tool_calls":[{"function":{"arguments":"{\"command\":\"ls\"}",)"
       R"("name":"shell"},"id":"c1","type":"function"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dumped(openai_message_json(c.message)), c.expected);
}

TEST(ToolFunctionJson, WrapsEachDefinitionInOrder) {
  const ToolDefinition tools[] = {
      {"file_read", "Read a file", R"({"type":"object","properties":{"path":{"type":"string"}}})"},
      {"ls_tools", "List tools", R"({"type":"object"})"},
  };
  EXPECT_EQ(dumped(tool_function_json(tools)),
            R"([{"function":{"description":"Read a file","name":"file_read","parameters":{"properties":)"
            R"({"path":{"type":"string"}},"type":"object"}},"type":"function"},)"
            R"({"function":{"description":"List tools","name":"ls_tools","parameters":{"type":"object"}},)"
            R"("type":"function"}])");
}

TEST(ReadTokenUsage, CandidatesInOrderAndOnlyNonNegativeIntegers) {
  const struct {
    const char* response;
    TokenUsage expected;
  } cases[] = {
      {R"({"usage":{"input_tokens":12,"output_tokens":3}})", {12, 3}},
      {R"({"usage":{"prompt_tokens":5}})", {5, 0}},
      {R"({"usage":{"prompt_tokens":2.5,"completion_tokens":-1}})", {0, 0}},
      {R"({"usage":{"prompt_tokens":"7","completion_tokens":null}})", {0, 0}},
      {R"({"usage":{"promptTokens":4,"completionTokens":6}})", {4, 6}},
      // A skipped candidate lets a later one count.
      {R"({"usage":{"prompt_tokens":1.5,"input_tokens":9}})", {9, 0}},
      // "usage" wins for what it holds; "usageMetadata" fills the rest.
      {R"({"usage":{"prompt_tokens":1},"usageMetadata":{"promptTokenCount":50,"candidatesTokenCount":8}})", {1, 8}},
      {R"({"usageMetadata":{"promptTokenCount":3,"responseTokenCount":2}})", {3, 2}},
      {R"({"usage":null,"usageMetadata":[1,2]})", {0, 0}},
      {R"([])", {0, 0}},
  };
  for (const auto& c : cases) {
    usage::reset_usage();
    EXPECT_EQ(read_token_usage(json::parse(c.response)), c.expected) << c.response;
    const auto totals = usage::usage_snapshot();
    EXPECT_EQ(totals.input_tokens, c.expected.input_tokens) << c.response;
    EXPECT_EQ(totals.output_tokens, c.expected.output_tokens) << c.response;
    EXPECT_EQ(totals.api_calls, 0u);
  }
}

TEST(CanonicalProvider, TrimsLowerCasesAndResolvesAliases) {
  const struct {
    const char* typed;
    std::optional<std::string> expected;
  } cases[] = {
      {"  Claude \t", "anthropic"}, {"OpenAI_Compat", "openai-compatible"}, {"Gemini", "google"},
      {"aws bedrock", "bedrock"},   {"\xE2\x80\x83x.ai\xC2\xA0", "xai"},     {"Z-AI", "zai"},
      {"MyService", "myservice"},   {"   ", std::nullopt},                   {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_provider(c.typed), c.expected) << c.typed;
}

TEST(Catalogue, LookupsFollowTheTable) {
  const auto names = supported_providers();
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names.front(), "poe");
  EXPECT_EQ(names.back(), "openai-compatible");

  EXPECT_FALSE(requires_api_key("Ollama"));
  EXPECT_TRUE(requires_api_key("unknown-thing"));
  EXPECT_TRUE(requires_api_key(""));
  EXPECT_TRUE(provider_env_vars("unknown-thing").empty());
  EXPECT_TRUE(provider_env_vars("amazon_bedrock").empty());
  const auto claude_vars = provider_env_vars("claude");
  ASSERT_EQ(claude_vars.size(), 2u);
  EXPECT_EQ(claude_vars[0], "ANTHROPIC_API_KEY");
  EXPECT_EQ(claude_vars[1], "CLAUDE_API_KEY");

  int compatible = 0;
  for (const auto name : names) compatible += is_openai_compatible(name) ? 1 : 0;
  EXPECT_EQ(compatible, 10);
  EXPECT_FALSE(is_openai_compatible("poe"));
  EXPECT_TRUE(needs_base_url("bedrock"));
  EXPECT_TRUE(needs_base_url("openai compat"));
  EXPECT_FALSE(needs_base_url("openai"));
  EXPECT_FALSE(needs_base_url("google"));
  EXPECT_EQ(default_base_url("ollama"), "http://localhost:11434/v1");
  EXPECT_EQ(default_base_url("bedrock"), std::nullopt);
  for (const auto name : names) {
    const auto url = default_base_url(name);
    if (url && name != "ollama") {
      EXPECT_TRUE(url->starts_with("https://")) << name;
    }
  }
}

}  // namespace
}  // namespace zorv::providers
