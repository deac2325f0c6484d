#include "providers/catalog.h"

#include <gtest/gtest.h>

namespace zorv::providers {
namespace {

TEST(Catalog, CanonicalProviderResolvesAliases) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Claude ", "anthropic"},       {"OpenAI_Compat", "openai-compatible"}, {"Gemini", "google"},
      {"aws bedrock", "bedrock"},       {"Z.AI", "zai"},                         {"x.ai", "xai"},
      {"\u00a0Mystery\u00a0", "mystery"}, {"   ", std::nullopt},                  {"", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(canonical_provider(typed), expected) << typed;
}

TEST(Catalog, LookupsFollowTheTable) {
  ASSERT_EQ(supported_providers().size(), 13u);
  EXPECT_EQ(supported_providers().front(), "poe");
  EXPECT_EQ(supported_providers().back(), "openai-compatible");

  EXPECT_FALSE(requires_api_key("Ollama"));
  EXPECT_TRUE(requires_api_key("mystery"));
  EXPECT_TRUE(requires_api_key(""));
  EXPECT_TRUE(needs_base_url("aws_bedrock"));
  EXPECT_TRUE(needs_base_url("openai-compatible"));
  EXPECT_FALSE(needs_base_url("openai"));
  EXPECT_FALSE(is_openai_compatible("anthropic"));
  EXPECT_FALSE(default_base_url("bedrock").has_value());
  EXPECT_EQ(default_base_url("ollama"), "http://localhost:11434/v1");

  const auto kimi = provider_env_vars("KIMI");
  ASSERT_EQ(kimi.size(), 2u);
  EXPECT_EQ(kimi[0], "KIMI_API_KEY");
  EXPECT_EQ(kimi[1], "MOONSHOT_API_KEY");
  EXPECT_TRUE(provider_env_vars("bedrock").empty());
  EXPECT_TRUE(provider_env_vars("mystery").empty());
}

TEST(Catalog, EveryProviderButPoeTakesABaseUrl) {
  for (const std::string_view name : supported_providers()) EXPECT_EQ(takes_base_url(name), name != "poe") << name;
  EXPECT_TRUE(takes_base_url(" Claude "));
  EXPECT_FALSE(takes_base_url("mystery"));
  EXPECT_FALSE(takes_base_url(""));
}

}  // namespace
}  // namespace zorv::providers
