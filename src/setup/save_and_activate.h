#pragma once

#include "config/effective_config.h"
#include "util/error.h"

namespace zorv::setup {

// Writes `config` as the settings of its profile and makes that profile the active one.
Status save_and_activate(const config::EffectiveConfig& config);

}  // namespace zorv::setup
