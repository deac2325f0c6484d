/*
 * Runs the profile submenu, which switches, creates, deletes, renames, sets the default for or
 * lists stored profiles through the config store. The EffectiveConfig is shared with the caller:
 * switching and renaming replace it with a freshly loaded config, so later actions and the
 * caller's save work on that profile. Name prompts ask again after a refusal. Store or prompt
 * errors end the submenu with that error, and Escape at any prompt returns to the menu with no
 * change.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/profile_list.h"
#include "config/store.h"
#include "setup/menu_sections.h"
#include "setup/screen.h"
#include "terminal/prompt.h"

namespace zorv::setup {

namespace {

// The order must match the items array in run_profile_menu, because the selected index is cast to
// this enum.
enum class ProfileItem { Switch, Create, Delete, Rename, SetDefault, List, Back };

// Lets the user pick one of the stored profiles; nothing when there are none (after printing
// `when_empty`) or on Escape.
Result<std::optional<std::string>> pick_profile(std::string_view title, std::string_view preselected,
                                                std::string_view when_empty) {
  auto names = config::ConfigStore().list_profiles();
  if (!names) return std::unexpected(names.error());
  if (names->empty()) {
    print_text(when_empty);
    return std::optional<std::string>();
  }
  const auto found = std::ranges::find(*names, preselected);
  // Preselects the matching profile's position, or the first entry when no name matches, as with
  // an empty preselected name.
  const std::size_t initial = found == names->end() ? 0 : static_cast<std::size_t>(found - names->begin());
  auto chosen = terminal::select_item(title, *names, initial);
  if (!chosen) return std::unexpected(chosen.error());
  // Escape returns an empty optional, as the empty-list case does, and callers treat both as no
  // action.
  if (!*chosen) return std::optional<std::string>();
  return std::optional<std::string>((*names)[**chosen]);
}

Status switch_profile(config::EffectiveConfig& config) {
  auto name = pick_profile("Switch to profile", config.profile, "No profiles to switch to.\n");
  if (!name) return std::unexpected(name.error());
  if (!*name) return {};
  // The choice is activated in the store first, then reloaded so that config matches it.
  if (auto activated = config::ConfigStore().set_active_profile(**name); !activated) return activated;
  auto switched = config::load_effective_config(**name);
  if (!switched) return std::unexpected(switched.error());
  // Replacing config makes the caller's later save write the profile switched to, not the one
  // first edited.
  config = std::move(*switched);
  return {};
}

// Shows why the store refused a name; the caller asks again instead of ending the whole
// configuration session over a typo.
void show_refusal(const Error& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += fmt::format("\n    {}", cause);
  print_text(text + "\n");
}

// A name for a new profile that the store will take, asked again after each refusal; nothing
// on Escape.
Result<std::optional<std::string>> ask_new_profile_name() {
  while (true) {
    auto name = terminal::input_text("New profile name");
    // A prompt error or Escape goes straight back to the caller.
    if (!name || !*name) return name;
    auto valid = config::validate_profile_name(**name);
    if (!valid) {
      show_refusal(valid.error());
      continue;
    }
    auto exists = config::ConfigStore().profile_exists(*valid);
    if (!exists) return std::unexpected(exists.error());
    // The name checked for existence and returned is what validation gave back, not the raw text
    // typed.
    if (!*exists) return std::optional<std::string>(std::move(*valid));
    // An existing name is caught here rather than by create_profile, so the user is simply asked
    // again.
    print_text(fmt::format("Profile '{}' already exists.\n", *valid));
  }
}

Status create_profile(const config::EffectiveConfig& config) {
  auto name = ask_new_profile_name();
  if (!name) return std::unexpected(name.error());
  if (!*name) return {};
  auto copy = terminal::confirm("Copy settings from current profile?", true);
  if (!copy) return std::unexpected(copy.error());
  // Escape at the copy question abandons creation, and no profile is made.
  if (!*copy) return {};
  // Yes copies from the profile being edited; no passes no source.
  const auto source = **copy ? std::optional<std::string>(config.profile) : std::nullopt;
  if (auto created = config::ConfigStore().create_profile(**name, source); !created) return created;
  print_text(fmt::format("Profile '{}' created.\n", **name));
  return {};
}

// Leaving the menu saves the edited profile again, which would bring a deleted one straight
// back. The store's own refusals (default, active) keep their messages, so they come first.
Status refuse_deleting_edited(const std::string& name, const config::EffectiveConfig& config) {
  // Only the profile being edited is guarded here; any other name goes straight to the store.
  if (name != config.profile) return {};
  auto global = config::ConfigStore().load_global_config();
  if (!global) return std::unexpected(global.error());
  if (global->default_profile == name || global->active_profile == name) return {};
  return fail(fmt::format("Cannot delete profile '{}' while editing it. Switch to another profile first.", name));
}

Status delete_profile(const config::EffectiveConfig& config) {
  auto name = pick_profile("Delete which profile?", "", "No profiles to delete.\n");
  if (!name) return std::unexpected(name.error());
  if (!*name) return {};
  if (auto editing = refuse_deleting_edited(**name, config); !editing) return editing;
  if (auto deleted = config::ConfigStore().delete_profile(**name); !deleted) return deleted;
  print_text(fmt::format("Profile '{}' deleted.\n", **name));
  return {};
}

Status rename_profile(config::EffectiveConfig& config) {
  // Kept before the loop because config is replaced after a rename, and the old name is still
  // needed for the message.
  const std::string old_name = config.profile;
  while (true) {
    auto new_name = terminal::input_text("Rename current profile to");
    if (!new_name) return std::unexpected(new_name.error());
    if (!*new_name) return {};
    // Any refusal from the store is shown and the name is asked again, so a rename error never
    // ends the submenu.
    if (auto renamed = config::ConfigStore().rename_profile(old_name, **new_name); !renamed) {
      show_refusal(renamed.error());
      continue;
    }
    // Reloads under the new name so the caller's save targets the renamed profile.
    auto reloaded = config::load_effective_config(**new_name);
    if (!reloaded) return std::unexpected(reloaded.error());
    config = std::move(*reloaded);
    print_text(fmt::format("Profile '{}' renamed to '{}'.\n", old_name, **new_name));
    return {};
  }
}

Status set_default_profile() {
  auto name = pick_profile("Set default profile", "", "No profiles available.\n");
  if (!name) return std::unexpected(name.error());
  if (!*name) return {};
  if (auto set = config::ConfigStore().set_default_profile(**name); !set) return set;
  print_text(fmt::format("Default profile set to '{}'.\n", **name));
  return {};
}

Status list_profiles() {
  auto lines = config::profile_list_lines();
  if (!lines) return std::unexpected(lines.error());
  for (const auto& line : *lines) print_text(line + "\n");
  return {};
}

Status run_profile_item(ProfileItem item, config::EffectiveConfig& config) {
  switch (item) {
    case ProfileItem::Switch: return switch_profile(config);
    case ProfileItem::Create: return create_profile(config);
    case ProfileItem::Delete: return delete_profile(config);
    case ProfileItem::Rename: return rename_profile(config);
    case ProfileItem::SetDefault: return set_default_profile();
    case ProfileItem::List: return list_profiles();
    // run_profile_menu returns on Back before dispatching, so this case only keeps the switch
    // complete.
    case ProfileItem::Back: break;
  }
  return {};
}

}  // namespace

Status run_profile_menu(config::EffectiveConfig& config) {
  const std::array<std::string, 7> items = {"Switch active profile",  "Create profile",      "Delete profile",
                                            "Rename current profile", "Set default profile", "List profiles",
                                            "Back"};
  while (true) {
    print_heading("Profiles");
    auto chosen = terminal::select_item(fmt::format("Current profile: {}", config.profile), items, 0);
    if (!chosen) return std::unexpected(chosen.error());
    const auto item = *chosen ? static_cast<ProfileItem>(**chosen) : ProfileItem::Back;
    if (item == ProfileItem::Back) return {};
    // Any error ends the submenu, and the config menu then returns it without saving.
    if (auto done = run_profile_item(item, config); !done) return done;
  }
}

}  // namespace zorv::setup
