// `zorv start` on a pseudo-terminal in a temporary home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/setup/dialogue.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace keys;

// Legend printed above the provider list when keys are kept in the credentials file rather than
// the OS keyring.
constexpr std::string_view kFileHint =
    "Hint: [read from env] = key from OPENAI_API_KEY/POE_API_KEY/etc.; [configured] = key in credentials file "
    "(~/.local/share/zorv/credentials).\n";
// Printed before the key prompt when the credentials file is the store.
constexpr std::string_view kFileSecurity =
    "Security: API keys are stored in ~/.local/share/zorv/credentials (mode 0600, not in config files).\n";
// Shown while the chosen provider has no key stored or in the environment and needs one; blank
// answers are refused here.
constexpr std::string_view kKeyRequired = "API key (required for setup): ";
// Shown when a key is already available, for example from the environment, or when the provider
// can run without one, as ollama does.
constexpr std::string_view kKeyOptional = "API key (leave empty to keep current value): ";
// The provider's default endpoint follows this text as editable input. That is why tests match the
// prompt and the URL together, and why Backspaces can empty it.
constexpr std::string_view kBaseUrlPrompt = "Base URL (press Enter to accept default): ";

// Reads the global file, which also holds the settings of the `default` profile.
std::string config_toml(const ZorvHome& home) { return read_file(home.config_dir() / "config.toml"); }

// Writes config.toml with the pointers default/default and the given profile settings.
void write_default_profile(const ZorvHome& home, const std::string& settings) {
  // tool_mode goes after the caller's settings, so those settings must each end with a newline.
  home.write(".config/zorv/config.toml",
             "default_profile = \"default\"\nactive_profile = \"default\"\n" + settings + "tool_mode = \"ask\"\n");
}

// Ends the wizard at "Next step" with the given key and returns the exit status.
int finish_with(Dialogue& dialogue, std::string_view key) {
  // Waits for the closing hint before the "Next step" menu. Enter takes its first item, Finish,
  // while Down and Enter take More settings.
  dialogue.see("Try: zorv run \"Hello world\"\n").answer("Next step", key);
  return dialogue.finish();
}

// Refusals must come before any file or directory is made, even for an invalid profile name like
// "bad name".
TEST(SetupCommands, RefuseToRunWithoutATerminalBeforeTouchingAnyFile) {
  const std::string start_message =
      "Error: Cannot run `zorv start` in non-interactive mode. Use `zorv config` files/env vars instead.\n";
  const std::string config_message =
      "Error: Cannot run `zorv config` in non-interactive mode. Set configuration via files/env vars.\n";
  // message refers to one of the two strings above, which are declared first and so outlive the
  // case list.
  struct Case {
    std::vector<std::string> args;
    const std::string& message;
  };
  const std::vector<Case> cases = {
      {{"start"}, start_message},
      {{"start", "--profile", "work", "--keyring"}, start_message},
      {{"config"}, config_message},
      {{"--profile", "bad name", "config"}, config_message},
  };
  for (const auto& c : cases) {
    // Labels each case by its first and last argument, for example "start --keyring" or "--profile
    // config".
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    {
      // Standard input is not a terminal.
      ZorvHome home;
      // home.run gives the program a standard input that is not a terminal.
      const auto result = home.run(c.args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.message);
      EXPECT_EQ(result.out, "");
      // Neither the config tree nor the data tree was created.
      EXPECT_FALSE(fs::exists(home.home() / ".config"));
      EXPECT_FALSE(fs::exists(home.home() / ".local"));
    }
    {
      // A terminal, but CI is set (even empty).
      ZorvHome home;
      // A pseudo-terminal is present, but CI is set to an empty string, which still counts as set.
      Dialogue dialogue(home, c.args, {{"CI", ""}});
      // Matches the message without its final newline.
      dialogue.see(c.message.substr(0, c.message.size() - 1));
      EXPECT_EQ(dialogue.finish(), 1);
      EXPECT_FALSE(fs::exists(home.home() / ".config"));
      EXPECT_FALSE(fs::exists(home.home() / ".local"));
    }
  }
}

// The list starts at poe, so down(kOpenAi) is a single Down to openai. The model prompt offers
// gpt-4o: erase(2) removes "4o", and typing "4.1-mini" gives gpt-4.1-mini, the saved model.
TEST(Wizard, FirstRunOnAFreshMachineSavesTheProfileAndThePrivateKey) {
  ZorvHome home;
  Dialogue dialogue(home, {"start"});
  dialogue.see("\n=== Welcome to zorv start ===\nWe'll do a quick setup: provider, API key, and model.\n\n")
      .see("=== Provider ===\n")
      .see(kFileHint)
      .see("Select provider\n> poe [not configured]\n  openai [not configured]\n  anthropic [not configured]\n")
      .answer("  bedrock [not configured]\n  openai-compatible [not configured]\n",
              down(kOpenAi) + std::string(kEnter))
      .answer(std::string(kBaseUrlPrompt) + "https://api.openai.com/v1", kEnter)
      .see(kFileSecurity)
      // An empty or blank key is refused while none is stored.
      .answer(kKeyRequired, kEnter)
      .see("An API key is required to finish `zorv start`. Enter one now or press Ctrl+C to cancel setup.\n")
      .answer(kKeyRequired, line("   "))
      .see("An API key is required to finish `zorv start`.")
      .answer(kKeyRequired, line(" sk-first-run "))
      .see("Saved API key for provider 'openai' in credentials file (profile 'default').\n")
      .see("\n=== Model ===\n")
      .answer("Default model: gpt-4o", erase(2) + line("4.1-mini"))
      .see("\nSaved profile 'default'.\n");
  EXPECT_EQ(finish_with(dialogue, kEnter), 0);
  EXPECT_THAT(dialogue.screen(), HasSubstr("\nSaved profile 'default'.\nTry: zorv run \"Hello world\"\nNext step\n"));
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("sk-first-run")));
  // The "Next step" menu, drawn with Finish selected, is the last thing on the screen.
  EXPECT_THAT(dialogue.screen(), ::testing::EndsWith("> Finish\n"));
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("=== Configuration ===")));
  // The ollama notice about running without a key is not shown for openai.
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Provider 'openai' can run without")));

  const std::string config = config_toml(home);
  for (const char* expected :
       {"default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"openai\"\n"
        "providers = [\"openai\"]\ndefault_provider = \"openai\"\ndefault_model = \"gpt-4.1-mini\"\n"
        "provider_base_url = \"https://api.openai.com/v1\"\ntool_mode = \"ask\"\n",
        "[tool_permissions]\n", "shell = \"ask\"\n"}) {
    EXPECT_THAT(config, HasSubstr(expected));
  }
  const fs::path credentials = home.data_dir() / "credentials";
  // The key is stored twice: once for the profile ("default:openai") and once for the provider
  // ("openai"). It is kept with its blanks, " sk-first-run ", although a key of blanks only was
  // refused before.
  EXPECT_EQ(read_file(credentials), R"({"default:openai":" sk-first-run ","openai":" sk-first-run "})");
  // The credentials file is readable and writable by its owner only.
  EXPECT_EQ(mode_of(credentials), 0600u);

  // The next run finds the key.
  const auto show = home.run({"profile", "show"});
  // A separate, non-interactive run reads the saved profile back.
  EXPECT_THAT(show.out, HasSubstr("Profile: default\nProviders: openai\n"));
}

// Escape at the required key ends the setup with status 1 before the model step, and no
// credentials file is written.
TEST(Wizard, EscapeAtTheRequiredKeyLeavesTheSetupWithoutAKey) {
  ZorvHome home;
  Dialogue dialogue(home, {"start"});
  dialogue.answer("openai-compatible [not configured]\n", down(kOpenAi) + std::string(kEnter))
      .answer(std::string(kBaseUrlPrompt) + "https://api.openai.com/v1", kEnter)
      .see(kFileSecurity)
      .answer(kKeyRequired, kEscape)
      .see("Setup cancelled: an API key is required to finish `zorv start`.");
  EXPECT_EQ(dialogue.finish(), 1);
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("=== Model ===")));
  EXPECT_FALSE(fs::exists(home.data_dir() / "credentials"));
}

// down(kOllama) is six Downs from poe. erase(6) removes all of "gpt-4o" before "llama3.2" is
// typed.
TEST(Wizard, OllamaRunsWithoutAKey) {
  ZorvHome home;
  Dialogue dialogue(home, {"start"});
  dialogue.answer("openai-compatible [not configured]\n", down(kOllama) + std::string(kEnter))
      .answer(std::string(kBaseUrlPrompt) + "http://localhost:11434/v1", kEnter)
      .see("Provider 'ollama' can run without an API key. If your endpoint needs auth, enter a key below.\n")
      .see(kFileSecurity)
      .answer(kKeyOptional, kEnter)
      .answer("Default model: gpt-4o", erase(6) + line("llama3.2"));
  EXPECT_EQ(finish_with(dialogue, kEnter), 0);
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("An API key is required")));
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Saved API key")));
  // An empty answer at the optional key stores nothing, so no credentials file appears.
  EXPECT_FALSE(fs::exists(home.data_dir() / "credentials"));
  const std::string config = config_toml(home);
  EXPECT_THAT(config, HasSubstr("provider = \"ollama\"\nproviders = [\"ollama\"]\ndefault_provider = \"ollama\"\n"
                                "default_model = \"llama3.2\"\nprovider_base_url = \"http://localhost:11434/v1\"\n"));
}

// The base URL prompt repeats on empty or blank input. The accepted URL is saved without its
// surrounding blanks.
TEST(Wizard, ProviderWithoutADefaultEndpointInsistsOnABaseUrl) {
  ZorvHome home;
  const std::string prompt = "Base URL (required, e.g. https://your-endpoint.example.com/v1): ";
  Dialogue dialogue(home, {"start"});
  // Up from the first item wraps to openai-compatible, the last one.
  dialogue.answer("openai-compatible [not configured]\n", std::string(kUp) + std::string(kEnter))
      .answer(prompt, kEnter)
      .see("Provider 'openai-compatible' requires an explicit base URL. Enter one or press Ctrl+C to cancel.\n")
      .answer(prompt, line("  "))
      .see("requires an explicit base URL.")
      .answer(prompt, line(" http://127.0.0.1:8080/v1 "))
      .answer(kKeyRequired, line("sk-compat"))
      .see("Saved API key for provider 'openai-compatible' in credentials file (profile 'default').\n")
      .answer("Default model: ", kEnter);
  EXPECT_EQ(finish_with(dialogue, kEnter), 0);
  // The default-URL note belongs to providers that have a default.
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Using provider default base URL")));
  EXPECT_THAT(config_toml(home), HasSubstr("provider = \"openai-compatible\"\n"));
  EXPECT_THAT(config_toml(home), HasSubstr("provider_base_url = \"http://127.0.0.1:8080/v1\"\n"));
}

// The stored profile uses openai through a proxy; keys come from the environment, so none is asked for.
TEST(Wizard, BaseUrlIsKeptForTheSameProviderAndClearedForAnother) {
  // The stored provider is preselected, so a bare Enter keeps openai and one Down moves to
  // anthropic.
  struct Case {
    const char* name;
    std::string choose;       // keys at "Select provider"
    std::string offered;      // what the base URL prompt offers; empty when there is none
    std::string at_base_url;  // keys at the base URL prompt
    std::string saved;        // provider and base URL lines written
    std::string default_note; // the "Using provider default" line, or empty
  };
  // erase(40) sends more Backspaces than the 37 characters of the anthropic URL, leaving the input
  // empty. The default URL is then used, and an empty provider_base_url is written. kUp from
  // openai reaches poe, which asks no base URL.
  const std::vector<Case> cases = {
      {"same provider keeps its URL", std::string(kEnter), "https://proxy.example/v1", std::string(kEnter),
       "provider = \"openai\"\n", ""},
      {"another provider is offered its default", down(1) + std::string(kEnter),
       "https://api.anthropic.com/v1/messages", std::string(kEnter), "provider = \"anthropic\"\n", ""},
      {"an emptied URL means the default", down(1) + std::string(kEnter), "https://api.anthropic.com/v1/messages",
       erase(40) + std::string(kEnter), "provider = \"anthropic\"\n",
       "Using provider default base URL: https://api.anthropic.com/v1/messages\n"},
      {"poe takes no URL", std::string(kUp) + std::string(kEnter), "", "",
       "provider = \"poe\"\n", ""},
  };
  // Keys for openai, anthropic and poe, so every case gets the optional key prompt.
  const std::map<std::string, std::string> env = {
      {"OPENAI_API_KEY", "sk-env"}, {"CLAUDE_API_KEY", "sk-env"}, {"POE_API_KEY", "sk-env"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvHome home;
    // The stored name "OpenAI" differs in case from the list entry, yet openai is still
    // preselected.
    write_default_profile(home, "provider = \"OpenAI\"\nprovider_base_url = \"https://proxy.example/v1\"\n");
    Dialogue dialogue(home, {"start"}, env);
    dialogue.see("  poe [read from env]\n> openai [read from env]\n  anthropic [read from env]\n")
        .answer("openai-compatible [not configured]\n", c.choose);
    // Cases with nothing offered send no keys here, since poe skips the base URL prompt.
    if (!c.offered.empty()) dialogue.answer(std::string(kBaseUrlPrompt) + c.offered, c.at_base_url);
    if (!c.default_note.empty()) dialogue.see(c.default_note);
    dialogue.answer(kKeyOptional, kEnter).answer("Default model: gpt-4o", kEnter);
    EXPECT_EQ(finish_with(dialogue, kEnter), 0);
    if (c.offered.empty()) {
      EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Base URL")));
    }
    const std::string config = config_toml(home);
    EXPECT_THAT(config, HasSubstr(c.saved));
    // An empty URL is expected for poe and for the emptied case. Otherwise the offered URL itself
    // is saved, even anthropic's default.
    const std::string url = c.offered.empty() || !c.default_note.empty() ? "" : c.offered;
    EXPECT_THAT(config, HasSubstr("provider_base_url = \"" + url + "\"\n"));
  }
}

// Labels come from the profile-scoped or provider-wide keys in the file and from the environment.
// google, via "default:google", and xai, via "xai", count as configured. The blank deepseek key,
// the empty kimi key and KIMI_API_KEY of one blank do not. minimax, stored only for `work`, is not
// configured here. The empty GEMINI_API_KEY does not hide google's stored key.
TEST(Wizard, LabelsShowWhereKeysComeFromAndEscapeKeepsTheProvider) {
  ZorvHome home;
  write_default_profile(home, "provider = \"xai\"\nprovider_base_url = \"https://x.example/v1\"\n");
  home.write(".local/share/zorv/credentials",
             R"({"default:google":"g","xai":"x","default:deepseek":"  ","work:minimax":"m","kimi":""})");
  Dialogue dialogue(home, {"start"}, {{"POE_API_KEY", "sk-poe"}, {"KIMI_API_KEY", " "}, {"GEMINI_API_KEY", ""}});
  dialogue
      // The stored provider is preselected.
      .see("  poe [read from env]\n  openai [not configured]\n  anthropic [not configured]\n"
           "  google [configured]\n> xai [configured]\n  openrouter [not configured]\n  ollama [not configured]\n"
           "  deepseek [not configured]\n  minimax [not configured]\n  kimi [not configured]\n")
      .answer("openai-compatible [not configured]\n", kEscape)
      .see("No changes made.\n")
      .see("\n=== Model ===\n")
      .answer("Default model: gpt-4o", erase(6) + line("grok-4"))
      .see("\nSaved profile 'default'.\n");
  // Escape at "Next step" ends the wizard like "Finish".
  EXPECT_EQ(finish_with(dialogue, kEscape), 0);
  // Escape at the provider list skips the key step altogether.
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("API key (")));
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Exited config.")));
  const std::string config = config_toml(home);
  EXPECT_THAT(config, HasSubstr("provider = \"xai\"\n"));
  // The xai base URL survives the cancelled provider choice.
  EXPECT_THAT(config, HasSubstr("default_model = \"grok-4\"\nprovider_base_url = \"https://x.example/v1\"\n"));
}

// down(1) at "Next step" picks More settings, which opens the configuration menu on `work`.
TEST(Wizard, ProfileOptionCreatesTheProfileMakesItActiveAndLeadsIntoTheMenu) {
  ZorvHome home;
  // ZORV_PROFILE plays no part in the wizard.
  Dialogue dialogue(home, {"start", "--profile", "work"}, {{"ZORV_PROFILE", "ghost"}});
  dialogue.answer("openai-compatible [not configured]\n", down(kOllama) + std::string(kEnter))
      .answer(kBaseUrlPrompt, kEnter)
      .answer(kKeyOptional, kEnter)
      .answer("Default model: ", kEnter)
      .see("\nSaved profile 'work'.\n")
      .answer("Next step", down(1) + std::string(kEnter))
      .see("> More settings\n")
      .see("\n=== Configuration ===\n")
      .answer("Editing profile: work\n> Provider & API key\n", kEscape)
      .see("Exited config.\n");
  EXPECT_EQ(dialogue.finish(), 0);
  EXPECT_THAT(read_file(home.config_dir() / "config.work.toml"), HasSubstr("provider = \"ollama\"\n"));
  // The default pointer is unchanged; only the active pointer moves to `work`.
  EXPECT_THAT(config_toml(home), HasSubstr("default_profile = \"default\"\nactive_profile = \"work\"\n"));
  // Only `work` is listed, marked active.
  EXPECT_EQ(home.run({"profile", "list"}).out, "Profiles:\n- work (active)\n");
}

// " work " is trimmed to the existing profile, whose provider is preselected and whose model is
// offered.
TEST(Wizard, ExistingProfileIsEditedNotRecreated) {
  ZorvHome home;
  home.write(".config/zorv/config.toml", "default_profile = \"default\"\nactive_profile = \"default\"\n");
  home.write(".config/zorv/config.work.toml", "provider = \"ollama\"\ndefault_model = \"qwen3\"\n");
  Dialogue dialogue(home, {"--profile", " work ", "start"});
  dialogue.see("> ollama [not configured]\n")
      .answer("openai-compatible [not configured]\n", kEnter)
      .answer(kBaseUrlPrompt, kEnter)
      .answer(kKeyOptional, kEnter)
      .answer("Default model: qwen3", kEnter)
      .see("\nSaved profile 'work'.\n");
  EXPECT_EQ(finish_with(dialogue, kEnter), 0);
  EXPECT_THAT(read_file(home.config_dir() / "config.work.toml"), HasSubstr("default_model = \"qwen3\"\n"));
  EXPECT_THAT(config_toml(home), HasSubstr("active_profile = \"work\"\n"));
}

// A credentials file that is not JSON makes the save fail with status 1 before the model step.
TEST(Wizard, KeyThatCannotBeSavedEndsTheWizardAndLeavesTheFileAlone) {
  ZorvHome home;
  const fs::path credentials = home.write(".local/share/zorv/credentials", "not json");
  Dialogue dialogue(home, {"start"});
  dialogue.answer("openai-compatible [not configured]\n", down(kOpenAi) + std::string(kEnter))
      .answer(kBaseUrlPrompt, kEnter)
      .answer(kKeyRequired, line("sk-lost"))
      .see("Error: Failed to save profile-scoped API key to credentials file\n\nCaused by:\n    ");
  EXPECT_EQ(dialogue.finish(), 1);
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Saved API key")));
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Model")));
  // The unreadable file is kept as it was.
  EXPECT_EQ(read_file(credentials), "not json");
  // The profile was created before the provider step and stays; the provider was never saved.
  EXPECT_THAT(config_toml(home), HasSubstr("provider = \"\"\n"));
}

// Ctrl+C at the key prompt ends the run with status 130, the usual status for an end by SIGINT.
TEST(Wizard, CtrlCAtAPromptEndsTheWizard) {
  ZorvHome home;
  Dialogue dialogue(home, {"start"});
  dialogue.answer("openai-compatible [not configured]\n", down(kOpenAi) + std::string(kEnter))
      .answer(kBaseUrlPrompt, kEnter)
      .answer(kKeyRequired, kCtrlC);
  EXPECT_EQ(dialogue.finish(), 130);
  EXPECT_FALSE(fs::exists(home.data_dir() / "credentials"));
  // As with the failed save, the profile already exists with an empty provider.
  EXPECT_THAT(config_toml(home), HasSubstr("provider = \"\"\n"));
}

}  // namespace
}  // namespace zorv::test
