// The profile submenu of `zorv config` on a pseudo-terminal in a temporary home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/setup/dialogue.h"

namespace zorv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace keys;

// Positions in the profile submenu.
constexpr int kSwitch = 0, kCreate = 1, kDelete = 2, kRename = 3, kSetDefault = 4, kList = 5, kBack = 6;
// Position of the entry in the top-level `zorv config` menu ("Editing profile: ...") that opens
// the profile submenu; picking it is what brings up "=== Profiles ===".
constexpr int kProfilesItem = 3;

// Counts from the first item of a list, since each list shown here opens with its cursor on the
// top line (the "> " marker). For example, pick(kList) sends five Down keys and then Enter.
std::string pick(int position) { return down(position) + std::string(keys::kEnter); }

// `default` (default and active, provider openai) and `work` (provider anthropic).
void write_profiles(const ZorvHome& home, const std::string& pointers = "default_profile = \"default\"\n"
                                                                        "active_profile = \"default\"\n") {
  // config.toml holds both the pointer lines and the settings of the `default` profile. Every
  // other profile lives in config.<name>.toml, which is why `work` gets a file of its own.
  home.write(".config/zorv/config.toml", pointers + "provider = \"openai\"\n");
  home.write(".config/zorv/config.work.toml", "provider = \"anthropic\"\n");
}

// Maps a profile name to its file. For example, "default" reads config.toml and "team" reads
// config.team.toml.
std::string file_of(const ZorvHome& home, const std::string& profile) {
  return read_file(home.config_dir() / (profile == "default" ? "config.toml" : "config." + profile + ".toml"));
}

// One session runs through the whole submenu. The lists are sorted by name, so after `team` and
// `solo` exist, the switch list is default, solo, team, work, and pick(3) lands on work. After the
// rename, the lists read default, field, solo, team, so pick(1) is field and pick(2) is solo.
TEST(ProfileMenu, EveryActionInTurn) {
  ZorvHome home;
  write_profiles(home);
  Dialogue dialogue(home, {"config"});
  dialogue.answer("Editing profile: default\n", pick(kProfilesItem))
      .see("\n=== Profiles ===\n")
      .answer("Current profile: default\n> Switch active profile\n  Create profile\n  Delete profile\n"
              "  Rename current profile\n  Set default profile\n  List profiles\n  Back\n",
              pick(kList))
      .see("Profiles:\n- default (default, active)\n- work\n")
      // Create a copy of the profile being edited, then one from the template.
      .answer("Current profile: default\n", pick(kCreate))
      .answer("New profile name: ", line("team"))
      .answer("Copy settings from current profile? [Y/n] ", kEnter)
      .see("Profile 'team' created.\n")
      .answer("Current profile: default\n", pick(kCreate))
      .answer("New profile name: ", line(" solo "))
      .answer("Copy settings from current profile? [Y/n] ", "n")
      // The profile takes the name without the blanks, and so does the message.
      .see("Profile 'solo' created.\n")
      // Switch to work: the menu edits it from now on.
      .answer("Current profile: default\n", pick(kSwitch))
      .answer("Switch to profile\n> default\n  solo\n  team\n  work\n", pick(3))
      .see("\n=== Profiles ===\n")
      .answer("Current profile: work\n", pick(kRename))
      .answer("Rename current profile to: ", line("field"))
      .see("Profile 'work' renamed to 'field'.\n")
      .answer("Current profile: field\n", pick(kSetDefault))
      .answer("Set default profile\n> default\n  field\n  solo\n  team\n", pick(1))
      .see("Default profile set to 'field'.\n")
      .answer("Current profile: field\n", pick(kDelete))
      .answer("Delete which profile?\n> default\n  field\n  solo\n  team\n", pick(2))
      .see("Profile 'solo' deleted.\n")
      .answer("Current profile: field\n", pick(kList))
      .see("Profiles:\n- default\n- field (default, active)\n- team\n")
      .answer("Current profile: field\n", pick(kBack))
      .see("\n=== Configuration ===\n")
      .answer("Editing profile: field\n", kEscape)
      .see("Exited config.\n");
  // Escape at the top-level menu ends the command normally, after "Exited config." is shown.
  EXPECT_EQ(dialogue.finish(), 0);

  // Both pointers follow the renamed profile: it was active since the switch and became default by
  // the explicit choice. The `default` profile's own openai setting stays below them.
  EXPECT_THAT(file_of(home, "default"), HasSubstr("default_profile = \"field\"\nactive_profile = \"field\"\n"
                                                  "provider = \"openai\"\n"));
  // Enter at "[Y/n]" takes the yes answer, so `team` copied the openai setting of `default`, the
  // profile being edited when it was made.
  EXPECT_THAT(file_of(home, "team"), HasSubstr("provider = \"openai\"\n"));
  // The rename moved work's anthropic settings into the file of the new name.
  EXPECT_THAT(file_of(home, "field"), HasSubstr("provider = \"anthropic\"\n"));
  // Neither the old name of the renamed profile nor the deleted profile keeps a file.
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.work.toml"));
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.solo.toml"));
}

// Opens the menu on `work` through --profile. It then creates a profile declining the copy, and
// leaves by Escape rather than Back.
TEST(ProfileMenu, CreatedProfileFromTheTemplateAndLeavingSavesTheEditedProfile) {
  ZorvHome home;
  write_profiles(home);
  Dialogue dialogue(home, {"config", "--profile", "work"});
  dialogue.answer("Editing profile: work\n", pick(kProfilesItem))
      .answer("Current profile: work\n", pick(kCreate))
      .answer("New profile name: ", line("fresh"))
      .answer("Copy settings from current profile? [Y/n] ", "n")
      .see("Profile 'fresh' created.\n")
      // Escape leaves the submenu like Back; the profile being edited did not change.
      .answer("Current profile: work\n", kEscape)
      .answer("Editing profile: work\n", kEscape);
  EXPECT_EQ(dialogue.finish(), 0);
  // Declining the copy writes the template: no provider, an empty providers list, openai as
  // default_provider, and a tool permission table with shell set to ask.
  EXPECT_THAT(file_of(home, "fresh"), HasSubstr("provider = \"\"\nproviders = []\ndefault_provider = \"openai\"\n"));
  EXPECT_THAT(file_of(home, "fresh"), HasSubstr("shell = \"ask\"\n"));
  // Leaving the submenu saved `work` and made it active.
  EXPECT_THAT(file_of(home, "work"), HasSubstr("provider = \"anthropic\"\nproviders = [\"anthropic\"]\n"));
  // Only the active pointer moved. The default pointer stays on `default`.
  EXPECT_THAT(file_of(home, "default"), HasSubstr("default_profile = \"default\"\nactive_profile = \"work\"\n"));
}

// Escape on the switch, delete and set-default lists returns to the submenu without acting on any
// entry.
TEST(ProfileMenu, EscapeOnEachListChangesNothing) {
  ZorvHome home;
  write_profiles(home);
  Dialogue dialogue(home, {"config"});
  dialogue.answer("Editing profile: default\n", pick(kProfilesItem))
      .answer("Current profile: default\n", pick(kSwitch))
      .answer("Switch to profile\n> default\n  work\n", kEscape)
      .answer("Current profile: default\n", pick(kDelete))
      .answer("Delete which profile?\n> default\n  work\n", kEscape)
      .answer("Current profile: default\n", pick(kSetDefault))
      .answer("Set default profile\n> default\n  work\n", kEscape)
      .answer("Current profile: default\n", pick(kBack))
      .answer("Editing profile: default\n", kEscape);
  EXPECT_EQ(dialogue.finish(), 0);
  // No confirmation message appears, because no delete or set-default was carried out.
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("deleted")));
  EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Default profile set")));
  EXPECT_THAT(file_of(home, "default"), HasSubstr("default_profile = \"default\"\nactive_profile = \"default\"\n"));
  // Compared byte for byte, so `work` was not rewritten at all. Here `default` was the profile
  // being edited.
  EXPECT_EQ(file_of(home, "work"), "provider = \"anthropic\"\n");
}

// A refusal of a chosen profile ends the whole command with its error; what was written before stays.
TEST(ProfileMenu, RefusalsEndTheMenu) {
  // item is the submenu position picked, steps are prompt and key pairs answered after it, and
  // error is the text the command must end with. pointers are the opening lines of config.toml, so
  // each case can change which profile is default or active.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string pointers;
    int item;
    std::vector<std::pair<std::string, std::string>> steps;  // prompt, keys
    std::string error;
  };
  // Both pointers on `default`, as write_profiles writes them by default.
  const std::string usual = "default_profile = \"default\"\nactive_profile = \"default\"\n";
  // Enter on "Delete which profile?" picks default, the first entry. With `work` being edited,
  // pick(1) picks work instead. The second case points the default at `work` so that only the
  // active-profile rule applies.
  const std::vector<Case> cases = {
      {"delete the default profile", {"config"}, usual, kDelete, {{"Delete which profile?\n", kEnter.data()}},
       "Error: Cannot delete default profile 'default'. Set another default profile first.\n"},
      {"delete the active profile",
       {"config"},
       "default_profile = \"work\"\nactive_profile = \"default\"\n",
       kDelete,
       {{"Delete which profile?\n", kEnter.data()}},
       "Error: Cannot delete active profile 'default'. Switch active profile first.\n"},
      {"delete the profile being edited",
       {"config", "--profile", "work"},
       usual,
       kDelete,
       {{"Delete which profile?\n", pick(1)}},
       "Error: Cannot delete profile 'work' while editing it. Switch to another profile first.\n"},
  };
  // Each case starts from a fresh home, so a refusal in one case cannot leave files for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvHome home;
    write_profiles(home, c.pointers);
    // Snapshot of config.toml taken before the session, for an exact comparison after the refusal.
    const std::string global_before = file_of(home, "default");
    Dialogue dialogue(home, c.args);
    // The profile name is left out of "Current profile: " because the third case edits `work`
    // rather than `default`.
    dialogue.answer("Editing profile: ", pick(kProfilesItem)).answer("Current profile: ", pick(c.item));
    for (const auto& [prompt, keys] : c.steps) dialogue.answer(prompt, keys);
    dialogue.see(c.error);
    // A refusal here is an error of the whole command, shown by status 1 with no "Exited config."
    // line.
    EXPECT_EQ(dialogue.finish(), 1);
    EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Exited config.")));
    // Nothing was saved on the way out.
    EXPECT_EQ(file_of(home, "default"), global_before);
    // The file of `work` also keeps its original text exactly.
    EXPECT_EQ(file_of(home, "work"), "provider = \"anthropic\"\n");
  }
}

// A mistyped name is refused with the reason and asked for again; the session goes on.
TEST(ProfileMenu, AMistypedNameIsAskedForAgain) {
  // prompt is the question the chosen item asks, typed is the name entered there, and refusal is
  // the message expected before the same question is asked again.
  struct Case {
    const char* name;
    int item;
    std::string prompt;
    std::string typed;
    std::string refusal;
  };
  // The last case types a single blank. Names are trimmed, as " solo " became solo, so this one
  // counts as empty rather than invalid.
  const std::vector<Case> cases = {
      {"create an existing profile", kCreate, "New profile name: ", "work", "Profile 'work' already exists.\n"},
      {"create an invalid name", kCreate, "New profile name: ", "my work",
       "Invalid profile name 'my work'. Use only letters, numbers, '-', '_' or '.'.\n"},
      {"rename onto an existing profile", kRename, "Rename current profile to: ", "work",
       "Profile 'work' already exists.\n"},
      {"rename to nothing", kRename, "Rename current profile to: ", " ", "Profile name cannot be empty.\n"},
  };
  // Each case uses a fresh home and its own session, and the refusals must not end the command.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZorvHome home;
    write_profiles(home);
    Dialogue dialogue(home, {"config"});
    dialogue.answer("Editing profile: ", pick(kProfilesItem))
        .answer("Current profile: ", pick(c.item))
        .answer(c.prompt, line(c.typed))
        .see(c.refusal)
        // Escape at the question asked again goes back to the menu.
        .answer(c.prompt, kEscape)
        .answer("Current profile: default\n", pick(kBack))
        .answer("Editing profile: default\n", kEscape)
        .see("Exited config.\n");
    // Status 0 and no "Error:" line set these refusals apart from those of RefusalsEndTheMenu.
    EXPECT_EQ(dialogue.finish(), 0);
    EXPECT_THAT(dialogue.screen(), Not(HasSubstr("Error:")));
    // No refused create or rename touched the file of `work`.
    EXPECT_EQ(file_of(home, "work"), "provider = \"anthropic\"\n");
  }
}

// The first name is refused as an existing profile. The second one is accepted at the repeated
// prompt, and "n" declines the copy.
TEST(ProfileMenu, TheNameTypedAfterARefusalIsTaken) {
  ZorvHome home;
  write_profiles(home);
  Dialogue dialogue(home, {"config"});
  dialogue.answer("Editing profile: ", pick(kProfilesItem))
      .answer("Current profile: ", pick(kCreate))
      .answer("New profile name: ", line("work"))
      .see("Profile 'work' already exists.\n")
      .answer("New profile name: ", line("team"))
      .answer("Copy settings from current profile? ", "n")
      .see("Profile 'team' created.\n")
      .answer("Current profile: default\n", pick(kBack))
      .answer("Editing profile: default\n", kEscape)
      .see("Exited config.\n");
  EXPECT_EQ(dialogue.finish(), 0);
  // Only the accepted name produced a file.
  EXPECT_TRUE(fs::exists(home.config_dir() / "config.team.toml"));
}

}  // namespace
}  // namespace zorv::test
