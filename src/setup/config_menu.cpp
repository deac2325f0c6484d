/*
 * Runs the interactive configuration loop. It loads the effective config for the profile and
 * offers the top-level menu again and again. It dispatches each chosen section and, after each
 * section that succeeds, saves the profile and makes it active. Escape or the exit entry ends the
 * loop cleanly, and an error from a prompt, a section or a save ends it with that error.
 */
#include "setup/config_menu.h"

#include <array>

#include <fmt/format.h>

#include "config/effective_config.h"
#include "setup/menu_sections.h"
#include "setup/save_and_activate.h"
#include "setup/screen.h"
#include "setup/setup_steps.h"
#include "terminal/prompt.h"
#include "terminal/terminal.h"

namespace zorv::setup {

namespace {

// The order must match the items array in run_config_menu, because a selected index is cast
// straight to this enum.
enum class MainItem { Provider, Model, Tools, Profiles, Exit };

// Runs the section behind `item`; every section ends by saving the profile it leaves edited.
Status run_item(MainItem item, config::EffectiveConfig& config, credentials::KeyStore store) {
  Status edited;
  switch (item) {
    case MainItem::Provider: edited = setup_provider(config, KeyRequirement::Optional, store); break;
    case MainItem::Model: edited = setup_model(config); break;
    case MainItem::Tools: edited = edit_tool_settings(config); break;
    case MainItem::Profiles: edited = run_profile_menu(config); break;
    case MainItem::Exit: return {};
  }
  // A failed section returns before save_and_activate runs, so nothing is saved for that round.
  if (!edited) return edited;
  return save_and_activate(config);
}

}  // namespace

Status run_config_menu(const std::optional<std::string>& profile, credentials::KeyStore store) {
  if (!terminal::is_interactive()) {
    return fail("Cannot run `zorv config` in non-interactive mode. Set configuration via files/env vars.");
  }
  auto config = config::load_effective_config(profile);
  if (!config) return std::unexpected(config.error());
  const std::array<std::string, 5> items = {"Provider & API key", "Model defaults", "Tools", "Profiles",
                                            "Exit config"};
  while (true) {
    print_heading("Configuration");
    auto chosen = terminal::select_item(fmt::format("Editing profile: {}", config->profile), items, 0);
    if (!chosen) return std::unexpected(chosen.error());
    // Escape gives no index and is treated as Exit.
    const auto item = *chosen ? static_cast<MainItem>(**chosen) : MainItem::Exit;
    if (item == MainItem::Exit) {
      print_text("Exited config.\n");
      return {};
    }
    if (auto done = run_item(item, *config, store); !done) return done;
  }
}

}  // namespace zorv::setup
