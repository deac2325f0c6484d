// `zorv start --keyring` and `zorv config --keyring` against the real gnome-keyring daemon that
// scripts/with-keyring.sh starts for the suite.

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/keyring.h"
#include "e2e/setup/dialogue.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace keys;

constexpr std::string_view kKeyringHint =
    "Hint: [read from env] = key from OPENAI_API_KEY/POE_API_KEY/etc.; [configured] = key in OS keyring.\n";
constexpr std::string_view kKeyringSecurity =
    "Security: API keys will be stored in your OS keyring (secure encrypted credential store).\n";

// The keyring is shared by every test of the session, run in parallel: each test uses a
// profile of its own, and only the test that saves a key uses the provider account of minimax,
// which no other test touches.
class KeyringSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ZORV_TEST_KEYRING") == nullptr) {
      GTEST_FAIL() << "The keyring tests need the Secret Service session of scripts/with-keyring.sh "
                      "(ZORV_TEST_KEYRING is not set); run them through scripts/test.sh.";
    }
    static int counter = 0;
    profile_ = fmt::format("kr{}x{}", ::getpid(), ++counter);
  }
  void TearDown() override {
    (void)credentials::keyring::remove(profile_ + ":minimax");
    if (uses_provider_account_) (void)credentials::keyring::remove("minimax");
  }

  // Starts from no provider-wide minimax key and removes the one the test saves.
  void use_provider_account() {
    uses_provider_account_ = true;
    (void)credentials::keyring::remove("minimax");
  }

  ZorvHome home_;
  std::string profile_;
  bool uses_provider_account_ = false;
};

TEST_F(KeyringSetup, KeyIsSavedInTheKeyringOnlyAndFoundByTheNextRun) {
  use_provider_account();
  {
    Dialogue dialogue(home_, {"start", "--keyring", "--profile", profile_});
    dialogue.see(kKeyringHint)
        .see("  minimax [not configured]\n")
        .answer("openai-compatible [not configured]\n", down(kMiniMax) + std::string(kEnter))
        .answer("Base URL (press Enter to accept default): https://api.minimax.io/v1", kEnter)
        .see(kKeyringSecurity)
        .answer("API key (required for setup): ", kEnter)
        .see("An API key is required to finish `zorv start`.")
        .answer("API key (required for setup): ", line("sk-mm-secret"))
        .see(fmt::format("Saved API key for provider 'minimax' in OS keyring (profile '{}').\n", profile_))
        .answer("Default model: ", kEnter)
        .answer("Next step", kEnter);
    EXPECT_EQ(dialogue.finish(), 0);
    EXPECT_THAT(dialogue.screen(), Not(HasSubstr("sk-mm-secret")));
  }
  EXPECT_EQ(credentials::keyring::lookup(profile_ + ":minimax"), "sk-mm-secret");
  EXPECT_EQ(credentials::keyring::lookup("minimax"), "sk-mm-secret");
  EXPECT_FALSE(fs::exists(home_.data_dir()));

  // A later run with --keyring sees the key; one without it does not.
  {
    Dialogue dialogue(home_, {"config", "--keyring", "--profile", profile_});
    dialogue.answer("Editing profile: ", kEnter)
        .see("> minimax [configured]\n")
        .answer("openai-compatible [not configured]\n", kEscape)
        .answer("Editing profile: ", kEscape);
    EXPECT_EQ(dialogue.finish(), 0);
  }
  {
    Dialogue dialogue(home_, {"config", "--profile", profile_});
    dialogue.answer("Editing profile: ", kEnter)
        .see("> minimax [not configured]\n")
        .answer("openai-compatible [not configured]\n", kEscape)
        .answer("Editing profile: ", kEscape);
    EXPECT_EQ(dialogue.finish(), 0);
  }
}

TEST_F(KeyringSetup, UnreachableKeyringFailsTheSaveWithTheCause) {
  const std::map<std::string, std::string> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.home() / "no-bus").string()}};
  Dialogue dialogue(home_, {"start", "--keyring", "--profile", profile_}, no_bus);
  dialogue.answer("openai-compatible [not configured]\n", down(kMiniMax) + std::string(kEnter))
      .answer("Base URL (press Enter to accept default): ", kEnter)
      .answer("API key (required for setup): ", line("sk-mm-lost"))
      .see("Error: Failed to save profile-scoped API key to keyring\n\nCaused by:\n"
           "    0: Failed to save API key to keyring\n");
  EXPECT_EQ(dialogue.finish(), 1);
  EXPECT_FALSE(fs::exists(home_.data_dir()));
  EXPECT_FALSE(credentials::keyring::lookup(profile_ + ":minimax"));
}

}  // namespace
}  // namespace zorv::test
