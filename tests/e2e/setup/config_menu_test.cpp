// `zorv config`: the main menu, the provider and model steps reached from it, and the tool
// settings, on a pseudo-terminal in a temporary home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/setup/dialogue.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace keys;

constexpr std::string_view kMainMenu =
    "Editing profile: work\n> Provider & API key\n  Model defaults\n  Tools\n  Profiles\n  Exit config\n";

// A home whose active and default profile is `default`, with a second profile `work` holding
// `work_settings`.
void write_profiles(const ZorvHome& home, const std::string& work_settings) {
  home.write(".config/zorv/config.toml",
             "default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"openai\"\n");
  home.write(".config/zorv/config.work.toml", work_settings);
}

std::string work_file(const ZorvHome& home) { return read_file(home.config_dir() / "config.work.toml"); }
std::string global_file(const ZorvHome& home) { return read_file(home.config_dir() / "config.toml"); }

TEST(ConfigMenu, LeavingWithoutAnItemSavesNothing) {
  for (const std::string& keys : {std::string(kEscape), std::string(kUp) + std::string(kEnter)}) {
    SCOPED_TRACE(keys == kEscape ? "escape" : "exit config");
    ZorvHome home;
    write_profiles(home, "provider = \"anthropic\"\n");
    const std::string global_before = global_file(home);
    Dialogue dialogue(home, {"config", "--profile", "work"});
    dialogue.see("\n=== Configuration ===\n").answer(kMainMenu, keys).see("Exited config.\n");
    EXPECT_EQ(dialogue.finish(), 0);
    EXPECT_EQ(global_file(home), global_before);
    EXPECT_EQ(work_file(home), "provider = \"anthropic\"\n");
  }
}

TEST(ConfigMenu, ToolsWithEnterThreeTimesKeepsTheValuesButSavesAndActivates) {
  ZorvHome home;
  write_profiles(home, "provider = \"anthropic\"\ntool_mode = \"ask_once\"\nauto_approve = true\n");
  Dialogue dialogue(home, {"config", "--profile", "work"});
  dialogue.answer(kMainMenu, down(2) + std::string(kEnter))
      .see("\n=== Tools ===\n")
      .answer("Default tool mode\n  ask\n> ask_once\n  allow\n  deny\n", kEnter)
      .answer("Disable tool calling by default? [y/N] ", kEnter)
      .answer("Auto-approve tool calls by default? [Y/n] ", kEnter)
      .see("\n=== Configuration ===\n")
      .answer("Editing profile: work\n", kEscape)
      .see("Exited config.\n");
  EXPECT_EQ(dialogue.finish(), 0);
  EXPECT_THAT(work_file(home),
              HasSubstr("provider = \"anthropic\"\nproviders = [\"anthropic\"]\ndefault_provider = \"anthropic\"\n"
                        "default_model = \"gpt-4o\"\nprovider_base_url = \"\"\ntool_mode = \"ask_once\"\n"
                        "no_tools = false\nauto_approve = true\n"));
  EXPECT_THAT(global_file(home), HasSubstr("default_profile = \"default\"\nactive_profile = \"work\"\n"));
}

TEST(ConfigMenu, ToolSettingsFollowTheAnswers) {
  struct Case {
    const char* name;
    std::string stored;
    std::string preselected;  // the list as drawn first
    std::string keys_mode, keys_no_tools, keys_auto_approve;
    std::string saved;
  };
  const std::vector<Case> cases = {
      {"all changed", "", "> ask\n  ask_once", down(3) + std::string(kEnter), "y", "y",
       "tool_mode = \"deny\"\nno_tools = true\nauto_approve = true\n"},
      {"escape keeps an unlisted mode", "tool_mode = \"sometimes\"\nno_tools = true\n", "> ask\n  ask_once",
       std::string(kEscape), "n", std::string(kEnter),
       "tool_mode = \"sometimes\"\nno_tools = false\nauto_approve = false\n"},
      {"a listed mode is preselected", "tool_mode = \"allow\"\n", "  ask_once\n> allow",
       std::string(kUp) + std::string(kEnter), std::string(kEnter), "N",
       "tool_mode = \"ask_once\"\nno_tools = false\nauto_approve = false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvHome home;
    write_profiles(home, "provider = \"ollama\"\n" + c.stored);
    Dialogue dialogue(home, {"--profile", "work", "config"});
    dialogue.answer(kMainMenu, down(2) + std::string(kEnter))
        .see(c.preselected)
        .answer("deny\n", c.keys_mode)
        .answer("Disable tool calling by default? ", c.keys_no_tools)
        .answer("Auto-approve tool calls by default? ", c.keys_auto_approve)
        .answer("Editing profile: work\n", kEscape)
        .see("Exited config.\n");
    EXPECT_EQ(dialogue.finish(), 0);
    EXPECT_THAT(work_file(home), HasSubstr(c.saved));
  }
}

TEST(ConfigMenu, ProviderStepDoesNotInsistOnAKeyAndModelStepSaves) {
  ZorvHome home;
  Dialogue dialogue(home, {"config"});
  dialogue.answer("Editing profile: default\n> Provider & API key\n", kEnter)
      .see("\n=== Provider ===\n")
      .answer("openai-compatible [not configured]\n", down(kOpenAi) + std::string(kEnter))
      .answer("Base URL (press Enter to accept default): https://api.openai.com/v1", kEnter)
      .answer("API key (leave empty to keep current value): ", kEnter)
      .see("\n=== Configuration ===\n")
      .answer("Editing profile: default\n", down(1) + std::string(kEnter))
      .see("\n=== Model ===\n")
      .answer("Default model: gpt-4o", erase(6) + line("o3"))
      .answer("Editing profile: default\n", kEscape)
      .see("Exited config.\n");
  EXPECT_EQ(dialogue.finish(), 0);
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("An API key is required")));
  EXPECT_FALSE(fs::exists(home.data_dir() / "credentials"));
  EXPECT_THAT(global_file(home), HasSubstr("provider = \"openai\"\nproviders = [\"openai\"]\n"
                                           "default_provider = \"openai\"\ndefault_model = \"o3\"\n"));
}

TEST(ConfigMenu, KeyEnteredInTheMenuIsSavedForTheEditedProfile) {
  ZorvHome home;
  write_profiles(home, "provider = \"anthropic\"\n");
  home.write(".local/share/zorv/credentials", R"({"anthropic":"old"})");
  Dialogue dialogue(home, {"config", "--profile", "work"});
  dialogue.answer(kMainMenu, kEnter)
      .see("> anthropic [configured]\n")
      .answer("openai-compatible [not configured]\n", kEnter)
      .answer("Base URL (press Enter to accept default): https://api.anthropic.com/v1/messages", kEnter)
      .answer("API key (leave empty to keep current value): ", line("sk-ant-new"))
      .see("Saved API key for provider 'anthropic' in credentials file (profile 'work').\n")
      .answer("Editing profile: work\n", kEscape);
  EXPECT_EQ(dialogue.finish(), 0);
  EXPECT_EQ(read_file(home.data_dir() / "credentials"), R"({"anthropic":"sk-ant-new","work:anthropic":"sk-ant-new"})");
  EXPECT_THAT(global_file(home), HasSubstr("active_profile = \"work\"\n"));
}

TEST(ConfigMenu, TheChosenProviderLineDoesNotKeepAKeyStateThatChanged) {
  ZorvHome home;
  write_profiles(home, "provider = \"anthropic\"\n");
  Dialogue dialogue(home, {"config", "--profile", "work"});
  dialogue.answer(kMainMenu, kEnter)
      .answer("openai-compatible [not configured]\n", kEnter)
      .answer("Base URL (press Enter to accept default): ", kEnter)
      .answer("API key (leave empty to keep current value): ", line("sk-ant-new"))
      .see("Saved API key for provider 'anthropic'")
      .answer("Editing profile: work\n", kEnter)
      .answer("> anthropic [configured]\n", kEscape)
      .answer("Editing profile: work\n", kEscape);
  EXPECT_EQ(dialogue.finish(), 0);
  // The list collapsed to the chosen line, which stays on the screen above the saved key.
  EXPECT_THAT(dialogue.raw(), HasSubstr("\r\x1b[J> anthropic\r\n"));
  EXPECT_THAT(dialogue.raw(), Not(HasSubstr("\r\x1b[J> anthropic [not configured]")));
}

TEST(ConfigMenu, EscapeAtATextQuestionKeepsWhatWasThere) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::string>> steps;  // prompt, keys
    std::string shown;
  };
  const std::string esc(kEscape), enter(kEnter), up(kUp), clear(kCtrlU);
  const std::vector<Case> cases = {
      {"the model",
       {{kMainMenu, down(1) + enter}, {"Default model: gpt-4o", clear + "o3" + esc}},
       "\n=== Configuration ===\n"},
      {"the base URL leaves the provider as it was",
       {{kMainMenu, enter},
        {"openai-compatible [not configured]\n", up + enter},
        {"Base URL (press Enter to accept default): ", clear + "http://x" + esc}},
       "No changes made.\n"},
      {"the key keeps the stored one",
       {{kMainMenu, enter},
        {"openai-compatible [not configured]\n", enter},
        {"Base URL (press Enter to accept default): ", enter},
        {"API key (leave empty to keep current value): ", "sk-typed" + esc}},
       "\n=== Configuration ===\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvHome home;
    write_profiles(home, "provider = \"anthropic\"\ndefault_model = \"gpt-4o\"\n");
    Dialogue dialogue(home, {"config", "--profile", "work"});
    for (const auto& [prompt, keys] : c.steps) dialogue.answer(prompt, keys);
    dialogue.see(c.shown).answer("Editing profile: work\n", kEscape).see("Exited config.\n");
    EXPECT_EQ(dialogue.finish(), 0);
    EXPECT_THAT(work_file(home), HasSubstr("provider = \"anthropic\"\n"));
    EXPECT_THAT(work_file(home), HasSubstr("default_model = \"gpt-4o\"\n"));
    EXPECT_THAT(work_file(home), Not(HasSubstr("http://x")));
    EXPECT_FALSE(fs::exists(home.data_dir() / "credentials"));
  }
}

TEST(ConfigMenu, EscapeOnTheProviderListStillSavesAndActivates) {
  ZorvHome home;
  write_profiles(home, "provider = \"anthropic\"\n");
  Dialogue dialogue(home, {"config", "--profile", "work"});
  dialogue.answer(kMainMenu, kEnter)
      .answer("openai-compatible [not configured]\n", kEscape)
      .see("No changes made.\n")
      .answer("Editing profile: work\n", kEscape);
  EXPECT_EQ(dialogue.finish(), 0);
  EXPECT_THAT(work_file(home), HasSubstr("provider = \"anthropic\"\nproviders = [\"anthropic\"]\n"));
  EXPECT_THAT(global_file(home), HasSubstr("active_profile = \"work\"\n"));
}

TEST(ConfigMenu, EditsTheProfileThisInvocationResolves) {
  ZorvHome home;
  write_profiles(home, "provider = \"anthropic\"\n");
  // Without --profile, ZORV_PROFILE names the profile, as for any command.
  Dialogue dialogue(home, {"config"}, {{"ZORV_PROFILE", "work"}});
  dialogue.answer(kMainMenu, kEscape).see("Exited config.\n");
  EXPECT_EQ(dialogue.finish(), 0);

  // A missing profile fails as it does everywhere.
  Dialogue missing(home, {"config"}, {{"ZORV_PROFILE", "ghost"}});
  missing.see("Error: Profile 'ghost' not found. Run `zorv start` or `zorv profile create ghost`.");
  EXPECT_EQ(missing.finish(), 1);
}

}  // namespace
}  // namespace zorv::test
