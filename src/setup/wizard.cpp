#include "setup/wizard.h"

#include <array>

#include <fmt/format.h>

#include "config/effective_config.h"
#include "config/store.h"
#include "setup/config_menu.h"
#include "setup/save_and_activate.h"
#include "setup/screen.h"
#include "setup/setup_steps.h"
#include "terminal/prompt.h"
#include "terminal/terminal.h"

namespace zorv::setup {

namespace {

// Makes sure `name` exists (from the built-in template) and is the active profile.
Status prepare_profile(const std::string& name) {
  auto exists = config::ConfigStore().profile_exists(name);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    if (auto created = config::ConfigStore().create_profile(name, std::nullopt); !created) return created;
  }
  return config::ConfigStore().set_active_profile(name);
}

// "Finish" (or Escape) ends the wizard; "More settings" opens the menu on the same profile.
Status offer_next_step(const std::string& profile, credentials::KeyStore store) {
  constexpr std::size_t kMoreSettings = 1;
  const std::array<std::string, 2> items = {"Finish", "More settings"};
  auto chosen = terminal::select_item("Next step", items, 0);
  if (!chosen) return std::unexpected(chosen.error());
  if (chosen->has_value() && **chosen == kMoreSettings) return run_config_menu(profile, store);
  return {};
}

}  // namespace

Status run_setup_wizard(const std::optional<std::string>& profile, credentials::KeyStore store) {
  if (!terminal::is_interactive()) {
    return fail("Cannot run `zorv start` in non-interactive mode. Use `zorv config` files/env vars instead.");
  }
  // The wizard sets up the profile it is told to, never the one ZORV_PROFILE points at.
  const std::string name = profile.value_or("default");
  if (auto prepared = prepare_profile(name); !prepared) return prepared;
  auto config = config::load_effective_config(name);
  if (!config) return std::unexpected(config.error());

  print_heading("Welcome to zorv start");
  print_text("We'll do a quick setup: provider, API key, and model.\n");
  if (auto provider = setup_provider(*config, KeyRequirement::Required, store); !provider) return provider;
  if (auto model = setup_model(*config); !model) return model;
  if (auto saved = save_and_activate(*config); !saved) return saved;

  print_text(fmt::format("\nSaved profile '{}'.\n", config->profile));
  print_text("Try: zorv run \"Hello world\"\n");
  return offer_next_step(config->profile, store);
}

}  // namespace zorv::setup
