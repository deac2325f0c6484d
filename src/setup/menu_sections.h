#pragma once

#include "config/effective_config.h"
#include "util/error.h"

// Sections of the configuration menu beyond the shared provider and model steps.
namespace zorv::setup {

// Asks for the default tool mode and the two tool flags of `config`; Escape on the mode list
// keeps the mode.
Status edit_tool_settings(config::EffectiveConfig& config);

// The profile submenu: switch, create, delete, rename, set default, list. Switching and
// renaming change the profile `config` holds, which the menu edits from then on.
Status run_profile_menu(config::EffectiveConfig& config);

}  // namespace zorv::setup
