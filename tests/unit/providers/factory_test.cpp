#include <gtest/gtest.h>

#include "providers/anthropic.h"
#include "providers/factory.h"
#include "providers/google.h"
#include "providers/openai_compatible.h"
#include "providers/poe.h"

namespace zorv::providers {
namespace {

TEST(CreateProvider, RefusesWithTheCatalogueMessages) {
  const struct {
    const char* name;
    const char* key;
    std::optional<std::string_view> base_url;
    const char* message;
  } cases[] = {
      {"mistral", "k", std::nullopt,
       "Provider 'mistral' is not supported. Supported: poe, openai, anthropic, google, xai, openrouter, ollama, "
       "deepseek, minimax, kimi, zai, bedrock, openai-compatible"},
      {"  My-LLM ", "k", std::nullopt, "Provider 'my-llm' is not supported. Supported: poe, openai, anthropic, "
                                       "google, xai, openrouter, ollama, deepseek, minimax, kimi, zai, bedrock, "
                                       "openai-compatible"},
      {"openai-compatible", "key", std::nullopt,
       "Provider 'openai-compatible' requires a base URL. Configure `provider_base_url`."},
      {"AWS-Bedrock", "key", "   ", "Provider 'bedrock' requires a base URL. Configure `provider_base_url`."},
      {"deepseek", "    ", std::nullopt, "Provider 'deepseek' requires an API key. Set it via keyring or env var."},
      {"openai", "", "http://127.0.0.1:9/v1", "Provider 'openai' requires an API key. Set it via keyring or env var."},
      {"claude", " \t", std::nullopt, "Anthropic provider requires an API key"},
      {"gemini", "", "http://127.0.0.1:9", "Google provider requires an API key"},
  };
  for (const auto& c : cases) {
    const auto made = create_provider(c.name, c.key, c.base_url);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error().message, c.message);
    EXPECT_TRUE(made.error().causes.empty());
  }
}

TEST(CreateProvider, OpenAiCompatibleEndpoints) {
  const struct {
    const char* name;
    const char* key;
    std::optional<std::string_view> base_url;
    const char* endpoint;
    bool has_key;
  } cases[] = {
      {"ollama", "", std::nullopt, "http://localhost:11434/v1/chat/completions", false},
      {"ollama", " secret ", std::nullopt, "http://localhost:11434/v1/chat/completions", true},
      {"openai", "k", std::nullopt, "https://api.openai.com/v1/chat/completions", true},
      {"OpenRouter", "k", std::nullopt, "https://openrouter.ai/api/v1/chat/completions", true},
      {"openai-compat", "k", " https://llm.example/v1/ ", "https://llm.example/v1/chat/completions", true},
      {"bedrock", "k", "https://br.example/openai/v1/chat/completions//", "https://br.example/openai/v1/chat/completions",
       true},
      {"xai", "k", "http://127.0.0.1:8080", "http://127.0.0.1:8080/chat/completions", true},
  };
  for (const auto& c : cases) {
    auto made = create_provider(c.name, c.key, c.base_url);
    ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error().message;
    const auto* client = dynamic_cast<const OpenAiCompatibleClient*>(made->get());
    ASSERT_NE(client, nullptr) << c.name;
    EXPECT_EQ(client->endpoint(), c.endpoint) << c.name;
    EXPECT_EQ(client->has_api_key(), c.has_key) << c.name;
  }
}

TEST(CreateProvider, OtherFamilies) {
  auto poe = create_provider("POE", "", "https://ignored.example");
  ASSERT_TRUE(poe.has_value());
  EXPECT_NE(dynamic_cast<PoeClient*>(poe->get()), nullptr);
  EXPECT_EQ(PoeClient::endpoint(), "https://api.poe.com/v1/chat/completions");

  auto anthropic = create_provider("anthropic", "k", std::nullopt);
  ASSERT_TRUE(anthropic.has_value());
  EXPECT_EQ(dynamic_cast<AnthropicClient&>(**anthropic).endpoint(), "https://api.anthropic.com/v1/messages");
  anthropic = create_provider("anthropic", "k", " https://proxy.example/anthropic/ ");
  ASSERT_TRUE(anthropic.has_value());
  EXPECT_EQ(dynamic_cast<AnthropicClient&>(**anthropic).endpoint(), "https://proxy.example/anthropic/");

  auto google = create_provider("google-gemini", " k ", std::nullopt);
  ASSERT_TRUE(google.has_value());
  EXPECT_EQ(dynamic_cast<GoogleClient&>(**google).request_url("gemini-2.0-flash"),
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.0-flash:generateContent?key=k");
}

}  // namespace
}  // namespace zorv::providers
