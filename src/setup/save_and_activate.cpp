/*
 * Saves the profile's settings first, and activates the profile only after that write succeeds.
 */
#include "setup/save_and_activate.h"

#include "config/store.h"

namespace zorv::setup {

Status save_and_activate(const config::EffectiveConfig& config) {
  if (auto saved = config::save_effective_config(config); !saved) return saved;
  return config::ConfigStore().set_active_profile(config.profile);
}

}  // namespace zorv::setup
