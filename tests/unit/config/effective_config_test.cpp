/*
 * Covers how a stored profile becomes the effective configuration. normalize_profile cleans one
 * profile: it aliases and dedupes providers, picks the provider and default, and fills a blank
 * model and tool mode. load_effective_config picks a profile from its argument, then ZORV_PROFILE,
 * then the active pointer in config.toml. It writes a default profile on first run.
 * save_effective_config writes back. The fixture gives each test a fresh temporary zorv directory
 * and clears ZORV_PROFILE on both ends.
 */
#include "config/effective_config.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "config/default_template.h"
#include "config/store.h"
#include "config/toml_format.h"
#include "support/temp_home.h"

namespace zorv::config {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Names are trimmed, lowercased and aliased, as claude to anthropic and gemini to google.
// Duplicates keep their first place, and blank entries go. A stored provider fills an empty list
// and is otherwise kept only if listed. A listed default becomes the provider; an unlisted or
// missing one is replaced by the first entry. An empty list leaves no provider and no default.
TEST(NormalizeProfile, ChoosesProviderAndDefaults) {
  struct Case {
    std::string name;
    std::vector<std::string> providers;
    std::string provider;
    std::optional<std::string> default_provider;
    std::vector<std::string> expected_providers;
    std::string expected_provider;
    std::optional<std::string> expected_default;
  };
  const Case cases[] = {
      {"aliases and duplicates collapse", {"OpenAI", "openai", "claude"}, "anthropic", std::nullopt,
       {"openai", "anthropic"}, "anthropic", "openai"},
      {"stored provider alone", {}, "Claude", std::nullopt, {"anthropic"}, "anthropic", "anthropic"},
      {"default provider not in list is replaced", {"xai", "gemini"}, "", "openai", {"xai", "google"}, "xai", "xai"},
      {"default provider wins over provider", {"xai", "gemini"}, "xai", " Google ", {"xai", "google"}, "google",
       "google"},
      {"single entry wins over provider", {"kimi"}, "openai", std::nullopt, {"kimi"}, "kimi", "kimi"},
      {"blank entries are dropped", {" ", ""}, "", "openai", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ProfileConfigFile stored;
    stored.providers = c.providers;
    stored.provider = c.provider;
    stored.default_provider = c.default_provider;
    const EffectiveConfig config = normalize_profile("p", stored);
    EXPECT_EQ(config.providers, c.expected_providers) << c.name;
    EXPECT_EQ(config.provider, c.expected_provider) << c.name;
    EXPECT_EQ(config.default_provider, c.expected_default) << c.name;
  }
}

// The base URL is trimmed, but a non-blank model or tool mode is kept exactly, spaces included.
TEST(NormalizeProfile, FillsBlankModelAndModeButKeepsOthersAsStored) {
  ProfileConfigFile stored;
  stored.default_model = "  ";
  stored.tool_mode = "";
  stored.provider_base_url = "  http://h/v1 ";
  EffectiveConfig config = normalize_profile("p", stored);
  EXPECT_EQ(config.default_model, "gpt-4o");
  EXPECT_EQ(config.tool_mode, "ask");
  EXPECT_EQ(config.provider_base_url, "http://h/v1");
  stored.default_model = " m ";
  stored.tool_mode = "deny ";
  config = normalize_profile("p", stored);
  EXPECT_EQ(config.default_model, " m ");
  EXPECT_EQ(config.tool_mode, "deny ");

  // The template stores a default provider but no providers, so nothing is configured.
  config = normalize_profile("default", default_profile_template());
  EXPECT_EQ(config.provider, "");
  EXPECT_FALSE(config.default_provider);
  // The template carries 13 tool permissions.
  EXPECT_EQ(config.tool_permissions.size(), 13u);
}

class EffectiveConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ZORV_PROFILE"); }
  void TearDown() override { ::unsetenv("ZORV_PROFILE"); }
  fs::path dir() const { return temp_.path() / "zorv"; }
  ConfigStore store() const { return ConfigStore(dir()); }
  void write(const std::string& name, const std::string& content) const { temp_.write(fs::path("zorv") / name, content); }
  std::string read(const std::string& name) const { return read_file(dir() / name); }
  // Unwraps the global config loaded from config.toml.
  GlobalConfig global() const { return store().load_global_config().value(); }

  test::TempDir temp_;
};

// No files exist yet, so the default profile is written into config.toml as one combined file.
TEST_F(EffectiveConfigTest, FirstRunWritesDefaultProfile) {
  const auto config = load_effective_config(std::nullopt, store());
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->profile, "default");
  EXPECT_EQ(config->provider, "");
  EXPECT_EQ(config->default_model, "gpt-4o");
  EXPECT_EQ(config->tool_mode, "ask");
  EXPECT_EQ(read("config.toml"),
            serialize_combined_file(CombinedConfigFile{"default", "default", default_profile_template()}).value());
}

// A requested profile that is missing falls back to default without changing active_profile. The
// global tool_mode from config.toml still applies.
TEST_F(EffectiveConfigTest, MissingRequestedProfileFallsBackWithoutMovingActive) {
  write("config.toml", "active_profile = \"other\"\ntool_mode = \"deny\"\n");
  write("config.other.toml", "");
  const auto config = load_effective_config("work", store());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->profile, "default");
  EXPECT_EQ(config->tool_mode, "deny");
  EXPECT_EQ(global().active_profile, "other");
}

// A missing active profile is replaced by default, and both pointers are rewritten, the blank
// default_profile included.
TEST_F(EffectiveConfigTest, ActiveProfileThatWasRemovedSwitchesToDefault) {
  write("config.toml", "default_profile = \"  \"\nactive_profile = \"gone\"\n");
  const auto config = load_effective_config(std::nullopt, store());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->profile, "default");
  EXPECT_EQ(global(), (GlobalConfig{"default", "default"}));
  EXPECT_EQ(config->tool_permissions, default_profile_template().tool_permissions);
}

TEST_F(EffectiveConfigTest, BlankActiveProfileIsAnError) {
  write("config.toml", "active_profile = \" \"\n");
  const auto config = load_effective_config(std::nullopt, store());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "Profile name cannot be empty.");
}

// The variable is trimmed, and an explicit profile overrides it. A missing profile it names is an
// error with no fallback, and no active pointer is written. Blank or invalid UTF-8 values count as
// unset.
TEST_F(EffectiveConfigTest, EnvironmentProfileIsUsedWithoutFallback) {
  write("config.toml", "tool_mode = \"deny\"\n");
  write("config.work.toml", "provider = \"xai\"\n");

  ::setenv("ZORV_PROFILE", " work ", 1);
  auto config = load_effective_config(std::nullopt, store());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->profile, "work");
  EXPECT_EQ(config->provider, "xai");

  // --profile wins over the environment.
  config = load_effective_config("default", store());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->profile, "default");

  ::setenv("ZORV_PROFILE", "ghost", 1);
  config = load_effective_config(std::nullopt, store());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "Profile 'ghost' not found. Run `zorv start` or `zorv profile create ghost`.");
  EXPECT_FALSE(global().active_profile);

  for (const char* unset_like : {"   ", "\xff\xfe"}) {
    ::setenv("ZORV_PROFILE", unset_like, 1);
    config = load_effective_config(std::nullopt, store());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->profile, "default");
  }
}

// Saving default appends its keys after the global pointers already in config.toml and leaves the
// API key out. So a reload equals the saved config only once its key is cleared.
TEST_F(EffectiveConfigTest, SavingDefaultKeepsGlobalKeysAndNeverWritesTheKey) {
  write("config.toml", "default_profile = \"work\"\nactive_profile = \"work\"\n");
  EffectiveConfig config = normalize_profile("default", default_profile_template());
  config.providers = {"openai"};
  config.provider = "openai";
  config.default_provider = "openai";
  config.api_key = "sk-secret-value";
  ASSERT_TRUE(save_effective_config(config, store()));
  const std::string text = read("config.toml");
  EXPECT_TRUE(text.starts_with("default_profile = \"work\"\nactive_profile = \"work\"\nprovider = \"openai\"\n"))
      << text;
  EXPECT_EQ(text.find("sk-secret-value"), std::string::npos);
  const auto reloaded = load_effective_config("default", store());
  ASSERT_TRUE(reloaded);
  config.api_key.clear();
  EXPECT_EQ(*reloaded, config);
}

// With no config.toml, one is created holding default for both pointers. The saved profile is
// stored with the filled model and tool mode.
TEST_F(EffectiveConfigTest, SavingIntoFreshDirectoryPointsAtTheSavedProfile) {
  EffectiveConfig config = normalize_profile("work", ProfileConfigFile{});
  ASSERT_TRUE(save_effective_config(config, store()));
  // config.toml gets the default pointers from its missing-file defaults.
  EXPECT_EQ(global(), (GlobalConfig{"default", "default"}));
  const auto stored = store().load_profile("work");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->default_model, "gpt-4o");
  EXPECT_EQ(stored->tool_mode, "ask");
}

}  // namespace
}  // namespace zorv::config
